<?php
// Runs before every page for Pagewick, as the request's auto_prepend_file.
//
// Pagewick hands each request to php-cgi over FastCGI with the page itself as
// SCRIPT_FILENAME, so that PHP's stack traces, a debugger and the page's folder's .user.ini
// all see the page, and with one parameter of its own, PAGEWICK_ARGUMENT, the front of the
// argument string its log shows:
//   _GX_filepath=F&_GX_cmd=C&_GX_httppath=H
// F is the page's file, C the method as the client sent it, H the URL of the request without
// its query. PHP itself has already parsed the query, the body, uploads and cookies from the
// request.
//
// The fields are taken by position from that string, never from a request parameter, and
// the page PHP is about to run must be F: nothing a client sends can choose the file that
// runs. Everything here lives in a function of no name, so the page finds no name of ours
// but PHP-FPM's fastcgi_finish_request(), above.

// PHP-FPM gives pages fastcgi_finish_request(): the client has its whole answer at once, and
// the page goes on with work the client need not wait for (MediaWiki's updates after the
// answer, a framework's work after the response). php-cgi has no such function, so it is
// given here. The answer so far is sent, then a line on PHP's error output, which Pagewick
// reads in order after it, says that the answer ends there (the line is the one in
// src/php/answer_end_line.h). The line carries a token Pagewick gave this request, which
// the dispatcher hands over below with a call of its own: a page that logs what a client
// sent cannot end its answer early. What the page writes afterwards goes nowhere, as under
// PHP-FPM. Before any output PHP has sent no headers yet; then the line is not taken, and
// the answer ends with the page.
if (!function_exists('fastcgi_finish_request')) {
    function fastcgi_finish_request(): bool
    {
        static $finished = false;
        static $token = null;
        if ($token === null && func_num_args() === 1) {
            $token = (string)func_get_arg(0);
            return true;
        }
        if ($finished || $token === null) {
            return false;
        }
        $finished = true;
        while (ob_get_level() > 0 && @ob_end_flush()) {
        }
        flush();
        // A buffer that cannot be ended still holds part of the answer: it ends with the page.
        if (ob_get_level() === 0) {
            error_log("\x1B[pagewick: the answer ends here " . $token . "]", 4);
            flush();
        }
        // Dropped a piece at a time, so that a page that writes much afterwards does not hold it.
        ob_start(static fn (): string => '', 4096);
        return true;
    }
}

$__pagewick_prepend = (static function (): string {
    // A copy of this worker that the page forked (pcntl_fork) and that returns instead of
    // exiting would end its copy of the request and then take connections as a worker of
    // its own, which nobody counts. It ends with its script instead.
    if (function_exists('pcntl_fork')) {
        $worker = getmypid();
        register_shutdown_function(static function () use ($worker): void {
            if (getmypid() !== $worker && function_exists('posix_kill')) {
                posix_kill(getmypid(), 9);
            }
        });
        // Such copies of earlier requests that have ended are this worker's to reap: nobody
        // else waits for them.
        while (pcntl_waitpid(-1, $status, WNOHANG) > 0) {
        }
    }

    $refuse = static function (string $why): void {
        header('Status: 500 Internal Server Error');
        header('Content-Type: text/plain; charset=utf-8');
        echo 'Pagewick: ', $why, "\n";
        exit(1);
    };

    // Files edited below the document root since this worker's opcache last heard, one per
    // line: "F PATH" drops that file; "D PATH", a folder moved or removed or a link pointed
    // elsewhere, drops every compiled script (other files may lie below it now, with the same
    // times); "*" means they are not all known, and every cached script's time is checked.
    // First thing, so that a request refused below still leaves them dropped.
    // PAGEWICK_RELINKED: a folder or a link changed a moment ago, so this worker forgets
    // where paths led.
    $edited = (string)($_SERVER['PAGEWICK_EDITED'] ?? '');
    $relinked = isset($_SERVER['PAGEWICK_RELINKED']);
    unset($_SERVER['PAGEWICK_EDITED'], $_ENV['PAGEWICK_EDITED'], $_SERVER['PAGEWICK_RELINKED'], $_ENV['PAGEWICK_RELINKED']);
    if ($relinked) {
        clearstatcache(true);
    }
    if ($edited !== '' && function_exists('opcache_invalidate')) {
        $lines = $edited === '*' ? [] : explode("\n", $edited);
        $relinks = $edited === '*';
        foreach ($lines as $line) {
            if ($line[0] === 'D') {
                $relinks = true;
            } else {
                @opcache_invalidate(substr($line, 2), true);
            }
        }
        if ($relinks) {
            // Opcache also keeps a script by the path it was asked by, which may now lead
            // elsewhere: every cached script is dropped, or (edits not all known) every one
            // whose file changed.
            $status = @opcache_get_status(true);
            foreach (is_array($status) ? ($status['scripts'] ?? []) : [] as $script) {
                $time = @filemtime($script['full_path']);
                if ($edited !== '*' || $time === false || !isset($script['timestamp']) || $time !== $script['timestamp']) {
                    @opcache_invalidate($script['full_path'], true);
                }
            }
        }
    }

    // A long argument string comes in pieces, each a parameter of its own.
    $argument = (string)($_SERVER['PAGEWICK_ARGUMENT'] ?? '');
    unset($_SERVER['PAGEWICK_ARGUMENT'], $_ENV['PAGEWICK_ARGUMENT']);
    for ($piece = 1; isset($_SERVER['PAGEWICK_ARGUMENT_' . $piece]); $piece++) {
        $argument .= $_SERVER['PAGEWICK_ARGUMENT_' . $piece];
        unset($_SERVER['PAGEWICK_ARGUMENT_' . $piece], $_ENV['PAGEWICK_ARGUMENT_' . $piece]);
    }
    if (!preg_match('/^_GX_filepath=(.*?)&_GX_cmd=([!#$%\'*+.^_`|~0-9A-Za-z-]+)&_GX_httppath=(.*)$/s', $argument, $m)) {
        $refuse('bad arguments');
    }
    [, $file, $method] = $m;

    if (stripos(basename($file), '.php') === false) {
        $refuse('not a PHP page');
    }
    if (!is_file($file)) {
        $refuse('no such page');
    }
    $running = realpath((string)($_SERVER['SCRIPT_FILENAME'] ?? ''));
    if ($running === false || $running !== realpath($file)) {
        $refuse('not the page that was asked for');
    }

    // PHP writes no body for HEAD, so Pagewick runs a HEAD as GET, to tell the length the body
    // would have, and sends no body; the page sees the method the client sent.
    if ($method === 'HEAD') {
        $_SERVER['REQUEST_METHOD'] = 'HEAD';
    }

    // A page that sets no content type goes out as text/html without a charset, so that pages
    // written in Shift-JIS or any other encoding are read as their own meta tags say.
    ini_set('default_charset', '');

    // The page's own path in the URL and what follows it, as Pagewick resolved them; php-cgi
    // derives its own from the file and may take part of the path for the script's.
    $scriptName = (string)($_SERVER['PAGEWICK_SCRIPT_NAME'] ?? '');
    $pathInfo = (string)($_SERVER['PAGEWICK_PATH_INFO'] ?? '');
    unset($_SERVER['PAGEWICK_SCRIPT_NAME'], $_SERVER['PAGEWICK_PATH_INFO'], $_ENV['PAGEWICK_SCRIPT_NAME'],
          $_ENV['PAGEWICK_PATH_INFO'], $_SERVER['PATH_TRANSLATED'], $_SERVER['PATH_INFO'], $_SERVER['ORIG_PATH_INFO'],
          $_SERVER['ORIG_PATH_TRANSLATED'], $_SERVER['ORIG_SCRIPT_NAME'], $_SERVER['ORIG_SCRIPT_FILENAME']);
    // The file as PHP names it (its __FILE__), without the doubled "/" of the argument.
    $_SERVER['SCRIPT_FILENAME'] = preg_replace('#/{2,}#', '/', $file);
    $_SERVER['SCRIPT_NAME'] = $scriptName;
    $_SERVER['PHP_SELF'] = $scriptName . $pathInfo;
    if ($pathInfo !== '') {
        $_SERVER['PATH_INFO'] = $pathInfo;
        $_SERVER['PATH_TRANSLATED'] = rtrim((string)($_SERVER['DOCUMENT_ROOT'] ?? ''), '/') . $pathInfo;
    }

    $answerEnd = (string)($_SERVER['PAGEWICK_ANSWER_END'] ?? '');
    unset($_SERVER['PAGEWICK_ANSWER_END'], $_ENV['PAGEWICK_ANSWER_END']);
    if ($answerEnd !== '') {
        fastcgi_finish_request($answerEnd);
    }

    chdir(dirname($file));

    // What runs next in the place the dispatcher took: the auto_prepend_file of the nearest
    // .user.ini from the document root down to the page's folder, as PHP would take it, else
    // the one PHP's configuration names. PHP itself keeps the dispatcher in that place for
    // every page below the root, whatever a .user.ini says.
    // Pagewick says when a folder on the way holds a .user.ini (PAGEWICK_USER_INI), as PHP
    // names it by default; under another name the folders are looked at here.
    $prepend = (string)get_cfg_var('pagewick.prepend_file');
    $userIni = (string)ini_get('user_ini.filename');
    $told = isset($_SERVER['PAGEWICK_USER_INI']);
    unset($_SERVER['PAGEWICK_USER_INI'], $_ENV['PAGEWICK_USER_INI']);
    $root = rtrim((string)($_SERVER['DOCUMENT_ROOT'] ?? ''), '/');
    $folder = dirname($file);
    if (($told || ($userIni !== '' && $userIni !== '.user.ini')) && $root !== ''
        && ($folder === $root || str_starts_with($folder, $root . '/'))) {
        $folders = [$root];
        foreach (explode('/', substr($folder, strlen($root))) as $piece) {
            if ($piece !== '') {
                $folders[] = end($folders) . '/' . $piece;
            }
        }
        foreach ($folders as $at) {
            if (is_file($at . '/' . $userIni)) {
                $values = @parse_ini_file($at . '/' . $userIni);
                if (is_array($values) && array_key_exists('auto_prepend_file', $values)) {
                    $prepend = (string)$values['auto_prepend_file'];
                }
            }
        }
    }
    return $prepend;
})();

// That file runs as PHP runs an auto_prepend_file: at the top level, before the page.
if ($__pagewick_prepend !== '') {
    require $__pagewick_prepend;
}
unset($__pagewick_prepend);
