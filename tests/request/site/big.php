<?php
$line = str_repeat('x', 1023);
for ($i = 0; $i < 6 * 1024; $i++) {
    echo $line, "\n";
}
