<?php
// A redirect to a page of this site, written as an absolute URL.
header('Location: http://' . $_SERVER['HTTP_HOST'] . '/index.php?name=redirect');
