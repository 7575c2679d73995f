"""MediaWiki from Debian's package on SQLite, served alike by Pagewick, php -S and nginx + PHP-FPM: the same tree,
the same php.ini (Debian's php-cgi one, with opcache on for every server), and a prepended file that notes how long
PHP ran each request, from its start to its last shutdown function."""
import glob
import os
import statistics
import subprocess
import time

from . import measure
from .cases import FPM, MW_API, MW_CASES, MW_PAGE, MW_SERVERS, PAGEWICK, PHP_S
from .servers import Server, fetch, fpm_server, free_ports, pagewick_server

MEDIAWIKI = "/usr/share/mediawiki"
PHP_S_WORKERS = 4


def available():
    return os.path.isfile(os.path.join(MEDIAWIKI, "maintenance", "install.php"))


def install(work):
    """A wiki of its own below work, by MediaWiki's own installer; the package's tree is shared read-only."""
    wiki = os.path.join(work, "wiki")
    os.makedirs(os.path.join(wiki, "db"))
    subprocess.run(["php", f"{MEDIAWIKI}/maintenance/install.php", "--confpath", wiki, "--dbtype", "sqlite",
                    "--dbpath", os.path.join(wiki, "db"), "--server", "http://127.0.0.1", "--scriptpath", "",
                    "--lang", "en", "--pass", "pagewick-bench-password", "Pagewick", "Admin"],
                   check=True, capture_output=True, timeout=600)
    with open(os.path.join(wiki, "LocalSettings.php"), "a") as f:
        f.write(f'$wgCacheDirectory = "{wiki}/cache";\n')
    return wiki


def php_ini(folder, wiki):
    """php.ini and the file of times inside PHP (ms, a line per request) for one server, in folder."""
    os.makedirs(folder, exist_ok=True)
    base = sorted(glob.glob("/etc/php/*/cgi/php.ini"))[-1]
    prepend = os.path.join(folder, "prepend.php")
    timings = os.path.join(folder, "php-ms")
    with open(prepend, "w") as f:
        f.write("<?php\n"
                f"define('MW_CONFIG_FILE', '{wiki}/LocalSettings.php');\n"
                "register_shutdown_function(function () {\n"
                "    register_shutdown_function(function () {\n"
                f"        file_put_contents('{timings}', sprintf(\"%.3f\\n\",\n"
                "            (microtime(true) - $_SERVER['REQUEST_TIME_FLOAT']) * 1000), FILE_APPEND);\n"
                "    });\n"
                "});\n")
    ini = os.path.join(folder, "php.ini")
    with open(base) as src, open(ini, "w") as out:
        out.write(src.read())
        out.write(f"\nauto_prepend_file = {prepend}\nopcache.enable = 1\nopcache.enable_cli = 1\n")
    return ini, timings


def make_servers(work, exe):
    wiki = install(work)
    ports = free_ports(3)
    servers, timings = {}, {}
    # Pagewick's PHP folder: php-cgi and, beside it, the php.ini it then runs with.
    php_folder = os.path.join(work, "pagewick-php")
    ini, timings[PAGEWICK] = php_ini(php_folder, wiki)
    php_cgi = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(exe)), "php", "php-cgi"))
    os.symlink(php_cgi, os.path.join(php_folder, "php-cgi"))
    servers[PAGEWICK] = pagewick_server(work, exe, php_folder, MEDIAWIKI, ports[0])

    ini, timings[PHP_S] = php_ini(os.path.join(work, "php-s-ini"), wiki)
    folder = os.path.join(work, "php-s")
    os.makedirs(folder)
    env = dict(os.environ, PHP_CLI_SERVER_WORKERS=str(PHP_S_WORKERS))
    servers[PHP_S] = Server(PHP_S, ["php", "-c", ini, "-S", f"127.0.0.1:{ports[1]}", "-t", MEDIAWIKI], folder,
                            ports[1], env)

    ini, timings[FPM] = php_ini(os.path.join(work, "fpm-ini"), wiki)
    servers[FPM] = fpm_server(work, MEDIAWIKI, ports[2], ini)
    return servers, timings


def checks():
    def holds(text):
        return lambda status, body: None if status == 200 and text in body else f"answered {status}: {body[:300]!r}"
    return [(MW_PAGE, holds(b"Main Page")), (MW_API, holds(b'"sitename":"Pagewick"'))]


def take_times(path):
    """The times noted since the last call, emptied."""
    try:
        with open(path) as f:
            values = [float(line) for line in f if line.strip()]
        os.truncate(path, 0)
        return values
    except (OSError, ValueError):
        return []


def phase(args, results, pid_file, say):
    if not available():
        say("  MediaWiki is not installed (apt install mediawiki): its rows are left out")
        return
    work = os.path.join(args.work, "mediawiki")
    os.makedirs(work)
    servers, timings = make_servers(work, args.exe)
    try:
        for server in servers.values():
            server.start(pid_file)
        for server in servers.values():
            server.wait_ready()
            server.check(checks())
            # Warm: opcache, MediaWiki's caches, PHP's processes.
            for _ in range(20):
                fetch(server.port, MW_PAGE)
                fetch(server.port, MW_API)
            take_times(timings[server.name])
        names = list(MW_SERVERS)
        for rep in range(args.reps):
            order = names[rep % len(names):] + names[:rep % len(names)]
            for case in MW_CASES:
                for name in order:
                    run = measure.run_wrk(servers[name].port, case.path, case.clients, args.duration, case.keep_alive)
                    results.load.setdefault(case.key, {}).setdefault(name, []).append(run)
                    php_ms = take_times(timings[name])
                    results.php_ms.setdefault(case.key, {}).setdefault(name, []).append(
                        statistics.mean(php_ms) if php_ms else None)
                    say(f"  {case.label:<36} {name:<9} {run.rate:>8.1f} req/s  mean {run.latency_mean_ms:8.2f} ms  "
                        f"in PHP {statistics.mean(php_ms) if php_ms else 0:8.2f} ms  p99 {run.latency_p99_ms:8.2f} ms  "
                        f"errors {run.errors}")
                    time.sleep(1.0)
    finally:
        for server in servers.values():
            server.stop()
