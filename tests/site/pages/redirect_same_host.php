<?php header('Location: http://' . $_SERVER['HTTP_HOST'] . '/sub/where.php?from=1');
