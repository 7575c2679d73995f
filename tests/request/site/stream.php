<?php
// Writes for a long time, one line at a time; its pid goes to a file so a test can find it.
while (ob_get_level()) ob_end_flush();
file_put_contents(__DIR__ . '/stream.pid', getmypid());
for ($i = 0; $i < 100; $i++) {
    echo "line $i\n";
    flush();
    usleep(100000);
}
