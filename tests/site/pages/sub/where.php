<?php echo basename(getcwd()), ' ', $_SERVER['PHP_SELF'];
