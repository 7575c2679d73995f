<?php
// Runs one page for Pagewick.
//
// Pagewick starts php-cgi with this script and one argument:
//   _GX_filepath=F&_GX_cmd=C&_GX_httppath=H[&P]
// F is the page's file, C the method (GET, POST or HEAD), H the URL of the request,
// which ends with "?P" when the parameter string P is not empty.
//
// The fields are taken by position from the raw argument. php-cgi also parses its
// arguments into $_GET by itself, so a request parameter named _GX_filepath would
// otherwise choose the file to run.

function pagewick_refuse(string $why): void
{
    echo "Content-type: text/plain\r\n\r\n", "Pagewick: ", $why, "\n";
    exit(1);
}

function pagewick_raw_argument(): ?string
{
    // Debian's php-cgi runs with register_argc_argv off, so $_SERVER['argv'] is often empty.
    $cmdline = @file_get_contents('/proc/self/cmdline');
    if (is_string($cmdline) && $cmdline !== '') {
        $args = explode("\0", rtrim($cmdline, "\0"));
        $self = realpath(__FILE__);
        foreach ($args as $i => $arg) {
            if ($i > 0 && ($arg === __FILE__ || realpath($arg) === $self)) {
                return $args[$i + 1] ?? null;
            }
        }
    }
    $argv = $_SERVER['argv'] ?? [];
    return is_array($argv) && count($argv) >= 2 ? end($argv) : null;
}

function pagewick_parse(string $argument): ?array
{
    if (!preg_match('/^_GX_filepath=(.*?)&_GX_cmd=(GET|POST|HEAD)&_GX_httppath=(.*)$/s', $argument, $m)) {
        return null;
    }
    [, $file, $method, $rest] = $m;
    // $rest is H, or H "&" P where H ends with "?" P.
    $http = $rest;
    $params = '';
    for ($at = strpos($rest, '&'); $at !== false; $at = strpos($rest, '&', $at + 1)) {
        $candidate = substr($rest, $at + 1);
        $head = substr($rest, 0, $at);
        if ($candidate !== '' && str_ends_with($head, '?' . $candidate)) {
            $http = $head;
            $params = $candidate;
            break;
        }
    }
    return [$file, $method, $http, $params];
}

$pagewick_argument = pagewick_raw_argument();
$pagewick_fields = $pagewick_argument === null ? null : pagewick_parse($pagewick_argument);
if ($pagewick_fields === null) {
    pagewick_refuse('bad arguments');
}
[$pagewick_file, $pagewick_method, $pagewick_http, $pagewick_params] = $pagewick_fields;

if (strcasecmp(substr($pagewick_file, -4), '.php') !== 0 && stripos(basename($pagewick_file), '.php') === false) {
    pagewick_refuse('not a PHP page');
}
if (!is_file($pagewick_file) || is_link($pagewick_file) && !is_file(realpath($pagewick_file))) {
    pagewick_refuse('no such page');
}

// What the page sees of the request.
$pagewick_query = [];
parse_str($pagewick_params, $pagewick_query);
$_GET = $pagewick_query;
$_POST = $pagewick_method === 'POST' ? $pagewick_query : [];
$_REQUEST = $pagewick_query;
$_FILES = [];

$pagewick_url = parse_url($pagewick_http);
$pagewick_host = ($pagewick_url['host'] ?? '') . (isset($pagewick_url['port']) ? ':' . $pagewick_url['port'] : '');
$pagewick_after_host = preg_replace('#^http://[^/]*#', '', $pagewick_http);
$pagewick_path = explode('?', $pagewick_after_host, 2)[0];

$_SERVER['REQUEST_METHOD'] = $pagewick_method;
$_SERVER['REQUEST_URI'] = $pagewick_after_host;
$_SERVER['QUERY_STRING'] = $pagewick_params;
$_SERVER['HTTP_HOST'] = $pagewick_host;
$_SERVER['SCRIPT_FILENAME'] = $pagewick_file;
$_SERVER['SCRIPT_NAME'] = $pagewick_path;
$_SERVER['PHP_SELF'] = $pagewick_path;
$_SERVER['DOCUMENT_URI'] = $pagewick_path;
unset($_SERVER['argv'], $_SERVER['argc'], $_SERVER['PATH_TRANSLATED'], $_SERVER['PATH_INFO']);
unset($argv, $argc);

chdir(dirname($pagewick_file));
$pagewick_run = $pagewick_file;
unset($pagewick_argument, $pagewick_fields, $pagewick_file, $pagewick_method, $pagewick_http, $pagewick_params,
      $pagewick_query, $pagewick_url, $pagewick_host, $pagewick_after_host, $pagewick_path);
require $pagewick_run;
