<?php
// Short lines, many of them: the answer is far larger than the memory it may take.
$mib = (int)($_GET['mib'] ?? 6);
$line = str_repeat('x', 1023) . "\n";
$block = str_repeat($line, 64);
for ($i = 0; $i < $mib * 16; $i++) {
    echo $block;
}
