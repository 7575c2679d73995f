<?php header('Location: next.php'); echo 'not sent';
