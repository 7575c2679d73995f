<?php
// Writes for a while, one line at a time; its pid goes to a file so a test can find it, and
// a second file says that it ran to its end.
ignore_user_abort(false);
while (ob_get_level()) ob_end_flush();
file_put_contents(__DIR__ . '/stream.pid', getmypid());
$lines = (int)($_GET['lines'] ?? 20);
for ($i = 0; $i < $lines; $i++) {
    echo "line $i\n";
    flush();
    usleep(50000);
}
file_put_contents(__DIR__ . '/stream.done', 'done');
