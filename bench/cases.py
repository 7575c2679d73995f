"""What is served and what is asked: the document root, the load cases and the other figures."""
import os
from dataclasses import dataclass

PAGEWICK, NGINX, LIGHTTPD, PHP_S, FPM = "Pagewick", "nginx", "lighttpd", "php -S", "nginx + PHP-FPM"
SERVERS = (PAGEWICK, NGINX, LIGHTTPD, PHP_S, FPM)
FILE_SERVERS = (PAGEWICK, NGINX, LIGHTTPD, PHP_S)  # nginx + PHP-FPM serves files as nginx does
PAGE_SERVERS = (PAGEWICK, LIGHTTPD, PHP_S, FPM)  # nginx alone is not given PHP
XDEBUG_SERVERS = (PAGEWICK, PHP_S, FPM)  # lighttpd's php-cgi here reads no scan folder of the machine's
BARE = "php-cgi alone"  # a bare php-cgi run of the hello page, the cost lighttpd pays per page

NGINX_WORKERS = 2

KIB, MIB, GIB = 1024, 1024 * 1024, 1024 * 1024 * 1024

FILES = {"1k.bin": KIB, "1m.bin": MIB, "100m.bin": 100 * MIB}

HELLO_TEXT = b"Hello, world!"
HELLO_PAGE = b'<?php\necho "Hello, world!\\n";\n'

# 1024 lines of 49 letters and a line break: a string of 50 KiB, built piece by piece.
BUILD_PAGE = (b'<?php\n$s = "";\nfor ($i = 0; $i < 1024; $i++) {\n'
              b'    $s .= str_repeat(chr(97 + $i % 26), 49) . "\\n";\n}\necho $s;\n')
BUILD_TEXT = b"".join(bytes([97 + i % 26]) * 49 + b"\n" for i in range(1024))

# 1 GiB in blocks of 64 KiB without a line break, so that no line end is rewritten on the
# way and the body is exactly 1 GiB.
# One second of waiting: 64 of them at once show whether pages wait for each other.
SLEEP_PAGE = b'<?php\nsleep(1);\necho "slept";\n'
# Says whether the PHP that runs it has Xdebug loaded.
XDEBUG_PAGE = b"<?php\necho extension_loaded('xdebug') ? 'loaded' : 'not loaded';\n"
SLEEP_TEXT = b"slept"
SLEEP_CLIENTS = 64

BIG_PAGE_BYTES = GIB
BIG_PAGE = (b'<?php\nset_time_limit(0);\n$block = str_repeat("0123456789abcdef", 4096);\n'
            b'for ($i = 0; $i < 16384; $i++) {\n    echo $block;\n}\n')


@dataclass(frozen=True)
class LoadCase:
    """One wrk run per server and repetition; a new connection per request, or connections kept as browsers keep
    them."""
    key: str
    label: str
    path: str
    clients: int
    servers: tuple
    keep_alive: bool = False


def _clients(n):
    return f"{n} client{'s' if n > 1 else ''}"


NEW_CONNECTION_CASES = (
    tuple(LoadCase(f"1k-c{c}", f"1 KiB file, {_clients(c)}", "/1k.bin", c, FILE_SERVERS) for c in (1, 8, 64))
    + tuple(LoadCase(f"1m-c{c}", f"1 MiB file, {_clients(c)}", "/1m.bin", c, FILE_SERVERS) for c in (1, 8, 64))
    + tuple(LoadCase(f"hello-c{c}", f"hello page, {_clients(c)}", "/hello.php", c, PAGE_SERVERS) for c in (1, 8))
    + tuple(LoadCase(f"build-c{c}", f"50 KiB page, {_clients(c)}", "/build.php", c, PAGE_SERVERS) for c in (1, 8))
)
# The same on kept connections, keyed "kept-...": every browser keeps its connections.
LOAD_CASES = NEW_CONNECTION_CASES + tuple(
    LoadCase("kept-" + case.key, case.label + ", kept", case.path, case.clients, case.servers, True)
    for case in NEW_CONNECTION_CASES if case.key != "1m-c8")

# Real applications, on the servers that run PHP alike (lighttpd's php-cgi starts anew for every page).
APP_SERVERS = (PAGEWICK, PHP_S, FPM)
# MediaWiki from Debian's package on SQLite: its front page and an API call.
MW_PAGE = "/index.php?title=Main_Page"
MW_API = "/api.php?action=query&meta=siteinfo&format=json"
MW_CASES = tuple(
    LoadCase(f"{kept}mw-{name}-c{c}", f"MediaWiki {label}, {_clients(c)}{', kept' if kept else ''}", path, c,
             APP_SERVERS, bool(kept))
    for kept in ("", "kept-") for name, label, path in (("page", "Main_Page", MW_PAGE), ("api", "siteinfo API", MW_API))
    for c in (1, 8))
# WordPress from Debian's package on MariaDB: its front page and its REST API's list of posts.
WP_HOME = "/"
WP_REST = "/index.php?rest_route=/wp/v2/posts"
WP_CASES = tuple(
    LoadCase(f"wp-{name}-c{c}", f"WordPress {label}, {_clients(c)}", path, c, APP_SERVERS)
    for name, label, path in (("home", "front page", WP_HOME), ("rest", "REST posts", WP_REST)) for c in (1, 8))
APP_CASES = MW_CASES + WP_CASES
LOAD_BY_KEY = {case.key: case for case in LOAD_CASES + APP_CASES}

# The figures outside wrk, chosen with --only by these keys.
DOWNLOAD = "download"  # one curl download of the 100 MiB file per server and repetition
FLOOR = "floor"        # bare php-cgi runs alternating with one request at a time to each page server
BIG = "bigpage"        # Pagewick's memory while one page writes 1 GiB, once per run
SLEEP = "sleep64"      # 64 one-second pages at once per page server and repetition
MINUTE = "minute"      # memory a minute after the load, once per run
XDEBUG = "xdebug"      # hello at 8 clients without php-xdebug enabled and with it, on the servers that load PHP's
                       # scan folder; undone however it ends
MEDIAWIKI = "mediawiki"  # every MW_CASES case, on servers of its own set up for MediaWiki
WORDPRESS = "wordpress"  # every WP_CASES case, on servers of their own and a MariaDB server
OTHER_KEYS = (DOWNLOAD, FLOOR, BIG, SLEEP, MINUTE, XDEBUG, MEDIAWIKI, WORDPRESS)


def holds(text):
    """A check of an answer: 200 with the text in its body."""
    return lambda status, body: None if status == 200 and text in body else f"answered {status}: {body[:300]!r}"


def answer_checks(server):
    """(path, test of status and body giving a complaint or None) that a server must pass before anything
    is measured."""
    def size_is(size):
        return lambda status, body: None if status == 200 and len(body) == size else \
            f"answered {status} with {len(body)} bytes, not {size}"

    checks = [("/" + name, size_is(size)) for name, size in FILES.items() if size <= 2 * MIB]
    if server in PAGE_SERVERS:
        checks += [("/hello.php", holds(HELLO_TEXT)), ("/build.php", holds(BUILD_TEXT)), ("/xdebug.php", no_debugger)]
    return checks


def no_debugger(status, body):
    """Every server's PHP is measured as Debian ships it, without Xdebug: loaded, it makes every page several
    times slower (Pagewick's workers run it switched off)."""
    if status == 200 and body.strip() == b"not loaded":
        return None
    return (f"answered {status}: {body[:300]!r}; switch php-xdebug off for every PHP program of the machine "
            "(phpdismod -s ALL xdebug) before measuring")


def prepare_docroot(docroot):
    os.makedirs(docroot)
    chunk = os.urandom(MIB)
    for name, size in FILES.items():
        with open(os.path.join(docroot, name), "wb") as f:
            left = size
            while left > 0:
                f.write(chunk[:min(left, len(chunk))])
                left -= min(left, len(chunk))
    for name, content in (("hello.php", HELLO_PAGE), ("build.php", BUILD_PAGE), ("gib.php", BIG_PAGE),
                          ("sleep.php", SLEEP_PAGE), ("xdebug.php", XDEBUG_PAGE)):
        with open(os.path.join(docroot, name), "wb") as f:
            f.write(content)
