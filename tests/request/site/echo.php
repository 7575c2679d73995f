<?php
// Shows what the page received.
header('Content-Type: application/json');
header('X-From-Page: yes');
echo json_encode([
    'method' => $_SERVER['REQUEST_METHOD'],
    'get' => $_GET,
    'post' => $_POST,
    'uri' => $_SERVER['REQUEST_URI'],
    'query' => $_SERVER['QUERY_STRING'],
    'host' => $_SERVER['HTTP_HOST'],
    'script' => basename($_SERVER['SCRIPT_FILENAME']),
    'self' => $_SERVER['PHP_SELF'],
    'cwd' => basename(getcwd()),
]), "\n";
if (isset($_GET['touch'])) {
    touch(__DIR__ . '/touched');
}
