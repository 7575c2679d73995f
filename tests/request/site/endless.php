<?php
// Writes without end; its pid goes to a file so a test can watch it.
file_put_contents(__DIR__ . '/endless.pid', getmypid());
$block = str_repeat('x', 1 << 20);
while (true) {
    echo $block;
}
