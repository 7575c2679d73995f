<?php
// Shows what the page received.
header('Content-Type: application/json');
header('X-From-Page: yes');
$files = [];
foreach ($_FILES as $field => $file) {
    $files[$field] = ['name' => $file['name'], 'size' => $file['size'], 'error' => $file['error'],
                      'same' => is_uploaded_file($file['tmp_name']) && is_file(__DIR__ . '/expected.bin')
                                && md5_file($file['tmp_name']) === md5_file(__DIR__ . '/expected.bin')];
}
echo json_encode([
    'method' => $_SERVER['REQUEST_METHOD'],
    'get' => $_GET,
    'post' => $_POST,
    'cookie' => $_COOKIE,
    'files' => $files,
    'input' => file_get_contents('php://input'),
    'uri' => $_SERVER['REQUEST_URI'],
    'query' => $_SERVER['QUERY_STRING'],
    'host' => $_SERVER['HTTP_HOST'] ?? null,
    'agent' => $_SERVER['HTTP_USER_AGENT'] ?? null,
    'language' => $_SERVER['HTTP_ACCEPT_LANGUAGE'] ?? null,
    'proxy' => $_SERVER['HTTP_PROXY'] ?? null,
    'remote' => $_SERVER['REMOTE_ADDR'],
    'port' => $_SERVER['SERVER_PORT'],
    'type' => $_SERVER['CONTENT_TYPE'] ?? null,
    'script' => basename($_SERVER['SCRIPT_FILENAME']),
    'name' => $_SERVER['SCRIPT_NAME'],
    'self' => $_SERVER['PHP_SELF'],
    'cwd' => basename(getcwd()),
    'argument' => isset($_SERVER['PAGEWICK_ARGUMENT']),
], JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE), "\n";
if (isset($_GET['touch'])) {
    touch(__DIR__ . '/touched');
}
