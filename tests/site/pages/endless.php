<?php
// Writes without end; a file says that it started and another that it ended.
file_put_contents(__DIR__ . '/endless.pid', getmypid());
register_shutdown_function(function () {
    file_put_contents(__DIR__ . '/endless.ended', connection_aborted() ? 'aborted' : 'completed');
});
$block = str_repeat('x', 1 << 20);
while (true) {
    echo $block;
}
