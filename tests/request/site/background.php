<?php
// The child keeps the output open after the page itself has ended.
while (ob_get_level()) ob_end_flush();
echo "page\n";
flush();
// Its standard error is the page's output pipe.
exec('(sleep 1; echo late >&2) > /dev/null &');
