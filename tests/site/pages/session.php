<?php
session_start();
$_SESSION['visits'] = ($_SESSION['visits'] ?? 0) + 1;
setcookie('plain', 'value');
echo 'visits=', $_SESSION['visits'];
