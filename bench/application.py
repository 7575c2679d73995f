"""A real PHP application served alike by Pagewick, php -S and nginx + PHP-FPM: the same tree, the same php.ini
(Debian's php-cgi one, with opcache on for every server), and a prepended file that notes how long PHP ran each
request, from its start to its last shutdown function. Each application (mediawiki.py, wordpress.py) says how it is
installed, what its answers must hold and which requests are measured."""
import glob
import os
import statistics
import subprocess
import time
from dataclasses import dataclass
from typing import Callable

from . import measure
from .cases import FPM, PAGEWICK, PHP_S, holds
from .servers import Server, fetch, fpm_server, free_ports, pagewick_server

PHP_S_WORKERS = 4


@dataclass
class Installed:
    """An application ready to serve: its document root, PHP lines the prepended file runs first (a constant
    the application reads), and the servers it needs besides PHP (a database), already started and ready."""
    docroot: str
    prepend_lines: str = ""
    helpers: tuple = ()


@dataclass(frozen=True)
class Application:
    name: str
    key: str                                           # its folder below the run's work folder
    available: Callable[[], bool]
    missing: str                                       # what to install when it is not available
    install: Callable[[str, str], Installed]           # (work folder, pid file) -> Installed
    cases: tuple                                       # the LoadCases measured
    checks: tuple                                      # (path, text the answer must hold), before anything is measured


def php_ini(folder, prepend_lines):
    """php.ini and the prepended file for one server, in folder, and the file of times inside PHP (ms, a line per
    request) beside it: Pagewick watches its PHP folder for changes to PHP's configuration, and a write there on
    every request would wake it for nothing."""
    os.makedirs(folder, exist_ok=True)
    base = sorted(glob.glob("/etc/php/*/cgi/php.ini"))[-1]
    prepend = os.path.join(folder, "prepend.php")
    timings = folder.rstrip("/") + "-php-ms"
    with open(prepend, "w") as f:
        f.write("<?php\n"
                f"{prepend_lines}"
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


def make_servers(work, exe, installed):
    """The three servers over the installed tree, each with its php.ini and file of times."""
    ports = free_ports(3)
    servers, timings = {}, {}
    # Pagewick's PHP folder: php-cgi and, beside it, the php.ini it then runs with.
    php_folder = os.path.join(work, "pagewick-php")
    ini, timings[PAGEWICK] = php_ini(php_folder, installed.prepend_lines)
    php_cgi = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(exe)), "php", "php-cgi"))
    os.symlink(php_cgi, os.path.join(php_folder, "php-cgi"))
    servers[PAGEWICK] = pagewick_server(work, exe, php_folder, installed.docroot, ports[0])

    ini, timings[PHP_S] = php_ini(os.path.join(work, "php-s-ini"), installed.prepend_lines)
    folder = os.path.join(work, "php-s")
    os.makedirs(folder)
    env = dict(os.environ, PHP_CLI_SERVER_WORKERS=str(PHP_S_WORKERS))
    servers[PHP_S] = Server(PHP_S, ["php", "-c", ini, "-S", f"127.0.0.1:{ports[1]}", "-t", installed.docroot],
                            folder, ports[1], env)

    ini, timings[FPM] = php_ini(os.path.join(work, "fpm-ini"), installed.prepend_lines)
    servers[FPM] = fpm_server(work, installed.docroot, ports[2], ini)
    return servers, timings


def run_php(argv, what):
    """A PHP command line of an installer; its output is shown when it fails."""
    done = subprocess.run(argv, capture_output=True, timeout=600)
    if done.returncode != 0:
        raise RuntimeError(f"{what} failed with status {done.returncode}:\n"
                           + (done.stdout + done.stderr).decode(errors="replace")[-2000:])


def take_times(path):
    """The times noted since the last call, emptied."""
    try:
        with open(path) as f:
            values = [float(line) for line in f if line.strip()]
        os.truncate(path, 0)
        return values
    except (OSError, ValueError):
        return []


def phase(app, args, results, pid_file, say):
    if not app.available():
        say(f"  {app.name} is not installed ({app.missing}): its rows are left out")
        return
    work = os.path.join(args.work, app.key)
    os.makedirs(work)
    installed = app.install(work, pid_file)
    servers, timings = {}, {}
    try:
        servers, timings = make_servers(work, args.exe, installed)
        for server in servers.values():
            server.start(pid_file)
        checks = [(path, holds(text)) for path, text in app.checks]
        for server in servers.values():
            server.wait_ready()
            server.check(checks)
            # Warm: opcache, the application's caches, PHP's processes.
            for _ in range(20):
                for path, _ in app.checks:
                    fetch(server.port, path)
            take_times(timings[server.name])
        names = list(servers)
        # Twice the other cases' time: these pages take tens of milliseconds, and a short run holds too few of
        # them to stand above a busy neighbour's moment.
        duration = 2 * args.duration
        for rep in range(args.reps):
            order = names[rep % len(names):] + names[:rep % len(names)]
            for case in app.cases:
                for name in order:
                    run = measure.run_wrk(servers[name].port, case.path, case.clients, duration, case.keep_alive)
                    results.load.setdefault(case.key, {}).setdefault(name, []).append(run)
                    php_ms = take_times(timings[name])
                    results.php_ms.setdefault(case.key, {}).setdefault(name, []).append(
                        statistics.mean(php_ms) if php_ms else None)
                    say(f"  {case.label:<40} {name:<9} {run.rate:>8.1f} req/s  mean {run.latency_mean_ms:8.2f} ms  "
                        f"in PHP {statistics.mean(php_ms) if php_ms else 0:8.2f} ms  p99 {run.latency_p99_ms:8.2f} ms  "
                        f"errors {run.errors}")
                    time.sleep(1.0)
    finally:
        for server in list(servers.values()) + list(installed.helpers):
            server.stop()
