"""Measures Pagewick beside the servers a user would pick instead, on 127.0.0.1.

Started by bench/run, which installs the tools and builds Pagewick first. Every case runs
twice: each request on a new connection (wrk with "Connection: close"), and on connections
kept for the next request, as browsers keep them (the "kept" cases). Each case runs once per server in
turn, the servers' order rotating between repetitions, so that a busy neighbour on this
shared machine falls on all of them alike; the median of the repetitions is reported.
"""
import argparse
import glob
import os
import platform
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from . import application, measure, mediawiki, report, wordpress
from .cases import (APP_CASES, BARE, BIG, BIG_PAGE_BYTES, DOWNLOAD, FILES, FLOOR, HELLO_TEXT, LOAD_BY_KEY, LOAD_CASES,
                    MEDIAWIKI, MINUTE, NGINX, NGINX_WORKERS, OTHER_KEYS, PAGE_SERVERS, PAGEWICK, SLEEP, SLEEP_CLIENTS, SLEEP_TEXT,
                    WORDPRESS, XDEBUG, XDEBUG_SERVERS, answer_checks, prepare_docroot)
from .results import Results, RunInfo
from .servers import fetch, free_ports, make_servers

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    raise Interrupted(f"stopped by signal {signum}")


def say(text):
    print(text, flush=True)


def start_servers(servers, pid_file):
    for server in servers.values():
        server.start(pid_file)
    for server in servers.values():
        server.wait_ready()
        server.check(answer_checks(server.name))
        server.record_group_leaders()
    time.sleep(1)  # nginx's workers and php-cgi's idle children settle
    workers = len(servers[NGINX].children())
    if workers != NGINX_WORKERS:
        raise RuntimeError(f"nginx runs {workers} workers, not {NGINX_WORKERS}")
    return workers


def repetition(rep, args, servers, results, wanted, php_cgi, docroot):
    names = list(servers)
    order = names[rep % len(names):] + names[:rep % len(names)]
    say(f"repetition {rep + 1} of {args.reps} (order: {', '.join(order)})")
    for case in LOAD_CASES:
        if not wanted(case.key):
            continue
        for name in order:
            if name not in case.servers:
                continue
            run = measure.run_wrk(servers[name].port, case.path, case.clients, args.duration, case.keep_alive)
            results.load.setdefault(case.key, {}).setdefault(name, []).append(run)
            say(f"  {case.label:<24} {name:<9} {run.rate:>10.1f} req/s  mean {run.latency_mean_ms:8.2f} ms  "
                f"p99 {run.latency_p99_ms:8.2f} ms  errors {run.errors}")
            # Let CGI children and closing connections of this case finish before the next.
            time.sleep(1.0 if case.path.endswith(".php") else 0.5)
    if wanted(FLOOR):
        # A bare php-cgi run and one request to each page server in turn, round by round, so
        # that all meet the same moment of a noisy machine.
        env = measure.php_env()
        bare = [php_cgi, os.path.join(docroot, "hello.php")]
        samples = {}
        page_servers = [n for n in order if n != NGINX]
        for _ in range(args.floor_runs):
            samples.setdefault(BARE, []).append(measure.spawn_ms(bare, env))
            for name in page_servers:
                samples.setdefault(name, []).append(measure.timed_get_ms(servers[name].port, "/hello.php",
                                                                         HELLO_TEXT))
        for name, values in samples.items():
            results.floor.setdefault(name, []).append(statistics.median(values))
            say(f"  {'hello, one at a time':<24} {name:<13} {statistics.median(values):>6.2f} ms")
    if wanted(SLEEP):
        for name in order:
            if name not in PAGE_SERVERS:
                continue
            seconds, right = measure.concurrent_pages(servers[name].port, "/sleep.php", SLEEP_CLIENTS, SLEEP_TEXT)
            results.sleeps.setdefault(name, []).append((seconds, right))
            say(f"  {'64 one-second pages':<24} {name:<9} {seconds:>6.2f} s, {right} right")
            time.sleep(1.0)
    if wanted(DOWNLOAD):
        for name in order:
            speed = measure.download(servers[name].port, "/100m.bin", FILES["100m.bin"])
            results.downloads.setdefault(name, []).append(speed)
            say(f"  {'100 MiB download':<24} {name:<9} {speed:>10.1f} MiB/s")
            time.sleep(0.5)


def switch_xdebug(on):
    """Enables or disables php-xdebug for every PHP program of the machine, as Debian's phpenmod does."""
    tool = "phpenmod" if on else "phpdismod"
    subprocess.run([tool, "-v", "ALL", "-s", "ALL", "xdebug"], check=True, capture_output=True)


def xdebug_phase(args, servers, results, pid_file):
    """hello at 8 clients on the servers that load PHP's scan folder, without php-xdebug enabled and with it, the
    two interleaved per repetition. PHP's configuration is read at start: php -S and PHP-FPM are started again
    after each switch; Pagewick sees the change itself and starts new workers at the next request. The machine is
    left as it was, however the phase ends."""
    if not glob.glob("/usr/lib/php/*/xdebug.so"):
        say("  php-xdebug is not installed: the Xdebug rows are left out")
        return
    names = [n for n in XDEBUG_SERVERS if n in servers]

    def restart():
        for name in names:
            if name != PAGEWICK:
                servers[name].stop()
                servers[name].start(pid_file)
        for name in names:
            servers[name].wait_ready()
            fetch(servers[name].port, "/hello.php")  # Pagewick starts its new workers here

    def measure_all(state):
        for name in names:
            run = measure.run_wrk(servers[name].port, "/hello.php", 8, args.duration)
            results.xdebug.setdefault(name, {}).setdefault(state, []).append(run)
            say(f"  {'hello, 8, xdebug ' + state:<24} {name:<9} {run.rate:>10.1f} req/s  p99 "
                f"{run.latency_p99_ms:8.2f} ms  errors {run.errors}")
            time.sleep(1.0)

    for rep in range(args.reps):
        measure_all("without")
        try:
            switch_xdebug(True)
            restart()
            for name in names:
                results.xdebug_loaded[name] = fetch(servers[name].port, "/xdebug.php")[1].decode(errors="replace")
            measure_all("with")
        finally:
            switch_xdebug(False)
            restart()


def run(args, results, servers_out):
    """Measures everything asked into results; the servers started are put in servers_out, for the caller
    to stop."""
    only = {k for k in args.only.split(",") if k}

    def wanted(key):
        return not only or key in only

    work = tempfile.mkdtemp(prefix="pagewick-bench-")
    args.work = work
    try:
        docroot = os.path.join(work, "doc")
        prepare_docroot(docroot)
        exe_dir = os.path.dirname(os.path.abspath(args.exe))
        php_cgi = os.path.realpath(os.path.join(exe_dir, "php", "php-cgi"))
        if wanted(FLOOR):
            measure.check_run([php_cgi, os.path.join(docroot, "hello.php")], measure.php_env(), HELLO_TEXT)
        servers_out.update(make_servers(work, docroot, args.exe, free_ports(5)))
        results.info.nginx_workers = start_servers(servers_out, args.pid_file or os.path.join(work, "pids"))
        pagewick = servers_out[PAGEWICK]
        results.memory["rest"] = {name: measure.memory(s.pid) for name, s in servers_out.items()}
        results.info.php_processes = results.memory["rest"][PAGEWICK].processes - 1

        for rep in range(args.reps):
            repetition(rep, args, servers_out, results, wanted, php_cgi, docroot)

        time.sleep(2)
        results.memory["after"] = {name: measure.memory(s.pid) for name, s in servers_out.items()}
        if wanted(MINUTE):
            say("  a minute of rest after the load")
            time.sleep(60)
            results.memory["minute"] = {name: measure.memory(s.pid) for name, s in servers_out.items()}
        if wanted(BIG):
            big = measure.big_page(pagewick.pid, pagewick.port, "/gib.php", BIG_PAGE_BYTES)
            results.big_page = big
            say(f"  {'one page writing 1 GiB':<24} {PAGEWICK:<9} {big.received:,} bytes, peak RSS "
                f"{big.rss_peak / 1024:.1f} MiB")
        for key, app in ((MEDIAWIKI, mediawiki.APPLICATION), (WORDPRESS, wordpress.APPLICATION)):
            if wanted(key):
                application.phase(app, args, results, args.pid_file or os.path.join(work, "pids"), say)
        if wanted(XDEBUG):
            xdebug_phase(args, servers_out, results, args.pid_file or os.path.join(work, "pids"))
    finally:
        # A second signal must not cut the stopping short.
        for signum in STOP_SIGNALS:
            signal.signal(signum, signal.SIG_IGN)
        for server in servers_out.values():
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def machine_info():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            memory = f", {int(f.readline().split()[1]) // (1024 * 1024)} GiB memory"
    except (OSError, ValueError, IndexError):
        pass
    return f"{os.cpu_count()} cores ({cpu}){memory}, Linux {platform.release()}"


def versions(exe):
    def first_line(argv):
        try:
            done = subprocess.run(argv, capture_output=True, text=True, timeout=10)
            return (done.stdout + done.stderr).strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "?"
    php_cgi = os.path.join(os.path.dirname(os.path.abspath(exe)), "php", "php-cgi")
    return "; ".join([first_line(["nginx", "-v"]), first_line(["lighttpd", "-v"]),
                      first_line([php_cgi, "-v"]), first_line(["wrk", "-v"])])


def source_state():
    """The commit Pagewick was built from, marked when the sources differ from it."""
    try:
        commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, timeout=10).stdout.strip()
        changed = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "src", "php", "CMakeLists.txt",
                                  "cmake"], capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    if not commit:
        return "unknown"
    return commit + (" with uncommitted changes to the sources" if changed else "")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def parse_args(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m bench", description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the built pagewick executable")
    parser.add_argument("--duration", type=int, default=5, help="seconds of wrk per case (default 5)")
    parser.add_argument("--reps", type=int, default=3, help="repetitions of every case (default 3)")
    parser.add_argument("--floor-runs", type=int, default=20,
                        help="rounds per repetition of the floor: a bare php-cgi run, then one request to each "
                             "page server (default 20)")
    keys = [case.key for case in LOAD_CASES] + list(OTHER_KEYS)  # an application's cases run together, by its key
    parser.add_argument("--only", default="", help=f"comma-separated keys of what to run, all when empty: "
                                                   f"{','.join(keys)}")
    parser.add_argument("--out", help="Markdown file for the results")
    parser.add_argument("--pid-file", help="server process ids are appended here, for the caller's clean-up")
    args = parser.parse_args(argv)
    if args.reps < 1 or args.duration < 1 or args.floor_runs < 1:
        parser.error("--reps, --duration and --floor-runs must be at least 1")
    unknown = [k for k in args.only.split(",")
               if k and (k not in LOAD_BY_KEY or k in {c.key for c in APP_CASES}) and k not in OTHER_KEYS]
    if unknown:
        parser.error(f"unknown in --only: {', '.join(unknown)}")
    return args


def main(argv=None):
    args = parse_args(argv)
    for signum in STOP_SIGNALS:
        signal.signal(signum, on_signal)
    results = Results(RunInfo(date=time.strftime("%Y-%m-%d %H:%M %Z"), machine=machine_info(),
                              versions=versions(args.exe), source=source_state(), load_before=load_average()))
    servers = {}
    try:
        run(args, results, servers)
    except Interrupted as e:
        print(f"bench: {e}; every server was stopped", flush=True)
        return 130
    results.info.load_after = load_average()
    results.info.pagewick_exit = servers[PAGEWICK].exit_status

    found = report.goals(results)
    say("\n" + report.load_table(results) + "\n\n" + report.goals_table(found))
    if args.out:
        with open(args.out, "w") as f:
            f.write(report.markdown(results, found, args))
        say(f"\nwritten to {args.out}")
    return 0
