<?php echo 'no type set';
