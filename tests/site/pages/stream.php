<?php
// Writes for a while, one line at a time. Files say that it started, that it ran to its end,
// and how it ended: told that its client had gone, or not.
ignore_user_abort(false);
register_shutdown_function(function () {
    file_put_contents(__DIR__ . '/stream.ended', connection_aborted() ? 'aborted' : 'completed');
});
while (ob_get_level()) ob_end_flush();
file_put_contents(__DIR__ . '/stream.pid', getmypid());
$lines = (int)($_GET['lines'] ?? 20);
for ($i = 0; $i < $lines; $i++) {
    echo "line $i\n";
    flush();
    usleep(50000);
}
// With ?until=NAME it ends only once the file NAME is there: the test decides when.
if (isset($_GET['until'])) {
    while (!file_exists(__DIR__ . '/' . basename($_GET['until']))) {
        clearstatcache();
        usleep(10000);
    }
}
file_put_contents(__DIR__ . '/stream.done', 'done');
