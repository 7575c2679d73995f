<?php
// Runs one page for Pagewick.
//
// Pagewick hands each request to php-cgi over FastCGI with this script as SCRIPT_FILENAME
// and one parameter of its own, PAGEWICK_ARGUMENT, the front of the argument string its log
// shows:
//   _GX_filepath=F&_GX_cmd=C&_GX_httppath=H
// F is the page's file, C the method as the client sent it, H the URL of the request without
// its query. PHP itself has already parsed the query, the body, uploads and cookies from the
// request.
//
// The fields are taken by position from that string, never from a request parameter, so
// nothing a client sends can choose the file that runs.

function pagewick_refuse(string $why): void
{
    header('Status: 500 Internal Server Error');
    header('Content-Type: text/plain; charset=utf-8');
    echo 'Pagewick: ', $why, "\n";
    exit(1);
}

function pagewick_parse(string $argument): ?array
{
    if (!preg_match('/^_GX_filepath=(.*?)&_GX_cmd=([!#$%\'*+.^_`|~0-9A-Za-z-]+)&_GX_httppath=(.*)$/s', $argument, $m)) {
        return null;
    }
    return [$m[1], $m[2]];
}

// A long argument string comes in pieces, each a parameter of its own.
$pagewick_argument = (string)($_SERVER['PAGEWICK_ARGUMENT'] ?? '');
unset($_SERVER['PAGEWICK_ARGUMENT'], $_ENV['PAGEWICK_ARGUMENT']);
for ($pagewick_piece = 1; isset($_SERVER['PAGEWICK_ARGUMENT_' . $pagewick_piece]); $pagewick_piece++) {
    $pagewick_argument .= $_SERVER['PAGEWICK_ARGUMENT_' . $pagewick_piece];
    unset($_SERVER['PAGEWICK_ARGUMENT_' . $pagewick_piece], $_ENV['PAGEWICK_ARGUMENT_' . $pagewick_piece]);
}
$pagewick_fields = pagewick_parse($pagewick_argument);
unset($pagewick_argument, $pagewick_piece);
if ($pagewick_fields === null) {
    pagewick_refuse('bad arguments');
}
[$pagewick_file, $pagewick_method] = $pagewick_fields;

if (stripos(basename($pagewick_file), '.php') === false) {
    pagewick_refuse('not a PHP page');
}
if (!is_file($pagewick_file)) {
    pagewick_refuse('no such page');
}

// PHP writes no body for HEAD, so Pagewick runs a HEAD as GET, to tell the length the body
// would have, and sends no body; the page sees the method the client sent.
if ($pagewick_method === 'HEAD') {
    $_SERVER['REQUEST_METHOD'] = 'HEAD';
}

// A page that sets no content type goes out as text/html without a charset, so that pages
// written in Shift-JIS or any other encoding are read as their own meta tags say.
ini_set('default_charset', '');

// The page's own path in the URL and what follows it, as Pagewick resolved them; php-cgi
// set its own from the dispatcher's name.
$pagewick_script_name = (string)($_SERVER['PAGEWICK_SCRIPT_NAME'] ?? '');
$pagewick_path_info = (string)($_SERVER['PAGEWICK_PATH_INFO'] ?? '');
unset($_SERVER['PAGEWICK_SCRIPT_NAME'], $_SERVER['PAGEWICK_PATH_INFO'], $_ENV['PAGEWICK_SCRIPT_NAME'],
      $_ENV['PAGEWICK_PATH_INFO'], $_SERVER['PATH_TRANSLATED'], $_SERVER['PATH_INFO'], $_SERVER['ORIG_PATH_INFO'],
      $_SERVER['ORIG_PATH_TRANSLATED'], $_SERVER['ORIG_SCRIPT_NAME'], $_SERVER['ORIG_SCRIPT_FILENAME']);
$_SERVER['SCRIPT_FILENAME'] = $pagewick_file;
$_SERVER['SCRIPT_NAME'] = $pagewick_script_name;
$_SERVER['PHP_SELF'] = $pagewick_script_name . $pagewick_path_info;
if ($pagewick_path_info !== '') {
    $_SERVER['PATH_INFO'] = $pagewick_path_info;
    $_SERVER['PATH_TRANSLATED'] = rtrim((string)($_SERVER['DOCUMENT_ROOT'] ?? ''), '/') . $pagewick_path_info;
}
unset($pagewick_script_name, $pagewick_path_info);

chdir(dirname($pagewick_file));
$pagewick_run = $pagewick_file;
unset($pagewick_fields, $pagewick_file, $pagewick_method);
require $pagewick_run;
