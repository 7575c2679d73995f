#!/usr/bin/env python3
"""Measures Pagewick beside the servers a user would pick instead, on 127.0.0.1.

Started by bench/run, which installs the tools and builds Pagewick first. Every request
opens a new connection (wrk with "Connection: close"). Each case runs once per server in
turn, the servers' order rotating between repetitions, so that a busy neighbour on this
shared machine falls on all of them alike; the median of the repetitions is reported.

Standard library only.
"""
import argparse
import http.client
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARY_LUA = os.path.join(HERE, "summary.lua")

PAGEWICK, NGINX, LIGHTTPD, PHP_S = "Pagewick", "nginx", "lighttpd", "php -S"
BARE = "php-cgi alone"
SERVERS = [PAGEWICK, NGINX, LIGHTTPD, PHP_S]
PEERS = [NGINX, LIGHTTPD, PHP_S, BARE]

FILES = {"1k.bin": 1024, "1m.bin": 1024 * 1024, "100m.bin": 100 * 1024 * 1024}
HELLO_TEXT = b"Hello, world!"
HELLO_PAGE = b'<?php\necho "Hello, world!\\n";\n'
# 1024 lines of 49 letters and a line break: a string of 50 KiB, built piece by piece.
BUILD_PAGE = (b'<?php\n$s = "";\nfor ($i = 0; $i < 1024; $i++) {\n'
              b'    $s .= str_repeat(chr(97 + $i % 26), 49) . "\\n";\n}\necho $s;\n')
BUILD_TEXT = b"".join(bytes([97 + i % 26]) * 49 + b"\n" for i in range(1024))

# (key, label, path, clients, servers)
LOAD_CASES = (
    [(f"1k-c{c}", f"1 KiB file, {c} client{'s' if c > 1 else ''}", "/1k.bin", c, SERVERS) for c in (1, 8, 64)]
    + [(f"1m-c{c}", f"1 MiB file, {c} client{'s' if c > 1 else ''}", "/1m.bin", c, SERVERS) for c in (1, 8, 64)]
    + [(f"hello-c{c}", f"hello page, {c} client{'s' if c > 1 else ''}", "/hello.php", c,
        [PAGEWICK, LIGHTTPD, PHP_S]) for c in (1, 8)]
    + [(f"build-c{c}", f"50 KiB page, {c} client{'s' if c > 1 else ''}", "/build.php", c,
        [PAGEWICK, LIGHTTPD, PHP_S]) for c in (1, 8)]
)
DOWNLOAD = "download"
FLOOR = "floor"


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    raise Interrupted(f"stopped by signal {signum}")


# ---------------------------------------------------------------------------- servers

def free_ports(count):
    sockets, ports = [], []
    try:
        while len(ports) < count:
            s = socket.socket()
            s.bind(("0.0.0.0", 0))  # Pagewick listens on every address: the port must be free there
            sockets.append(s)
            ports.append(s.getsockname()[1])
    finally:
        for s in sockets:
            s.close()
    return ports


def process_table():
    """pid -> parent pid, for every process."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        parents[int(entry)] = int(fields[1])
    return parents


def vm_rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0  # gone, or a zombie


def tree_rss_kib(root):
    """Resident size of a process and all its descendants (nginx's workers, for one)."""
    parents = process_table()
    children = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += vm_rss_kib(pid)
        todo.extend(children.get(pid, []))
    return total


class Server:
    def __init__(self, name, argv, cwd, port, env=None):
        self.name, self.argv, self.cwd, self.port = name, argv, cwd, port
        self.env = env if env is not None else os.environ.copy()
        self.log_path = os.path.join(cwd, "server.log")
        self.process = None
        self.exit_status = None

    def start(self, pid_file):
        with open(self.log_path, "wb") as log:
            # A session of its own: the whole group (nginx's workers too) is stopped at once.
            self.process = subprocess.Popen(self.argv, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        with open(pid_file, "a") as f:
            f.write(f"{self.process.pid}\n")

    def wait_ready(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.name} ended at start with status {self.process.returncode}:\n"
                                   + self.log_tail())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError(f"{self.name} does not listen on port {self.port}:\n" + self.log_tail())

    def log_tail(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return ""

    def rss_kib(self):
        return tree_rss_kib(self.process.pid)

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            if self.process is not None:
                self.exit_status = self.process.returncode
            return
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.exit_status = self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.exit_status = self.process.wait(10)
        # Whatever the group left behind (a CGI child) goes too.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def make_servers(work, docroot, exe, ports):
    exe_dir = os.path.dirname(os.path.abspath(exe))
    servers = {}

    folder = os.path.join(work, "pagewick")
    os.makedirs(folder)
    with open(os.path.join(folder, "settings.xml"), "w", encoding="ascii") as f:
        f.write('<?xml version="1.0" encoding="SJIS"?>\n'
                f"<settings><php>{exe_dir}/php/</php><doc>{docroot}/</doc>"
                f"<port>{ports[0]}</port></settings>\n")
    env = os.environ.copy()
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(key, None)  # no display: no window, no icon, SIGTERM ends it
    servers[PAGEWICK] = Server(PAGEWICK, [os.path.abspath(exe)], folder, ports[0], env)

    folder = os.path.join(work, "nginx")
    os.makedirs(os.path.join(folder, "logs"))
    user = "user root;\n" if os.geteuid() == 0 else ""
    temp = "".join(f"  {kind}_temp_path {folder}/{kind};\n"
                   for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(f"{user}worker_processes auto;\ndaemon off;\npid {folder}/nginx.pid;\n"
                f"error_log {folder}/logs/error.log;\nevents {{}}\n"
                f"http {{\n  access_log off;\n  sendfile on;\n  default_type application/octet-stream;\n{temp}"
                f"  server {{\n    listen 127.0.0.1:{ports[1]};\n    root {docroot};\n  }}\n}}\n")
    servers[NGINX] = Server(NGINX, [shutil.which("nginx") or "/usr/sbin/nginx", "-p", folder, "-e",
                                    f"{folder}/logs/error.log", "-c", f"{folder}/nginx.conf"], folder, ports[1])

    folder = os.path.join(work, "lighttpd")
    os.makedirs(folder)
    php_cgi = os.path.realpath(os.path.join(exe_dir, "php", "php-cgi"))
    with open(os.path.join(folder, "lighttpd.conf"), "w") as f:
        f.write(f'server.document-root = "{docroot}"\nserver.bind = "127.0.0.1"\nserver.port = {ports[2]}\n'
                f'server.errorlog = "{folder}/error.log"\nserver.modules = ( "mod_cgi" )\n'
                f'cgi.assign = ( ".php" => "{php_cgi}" )\n'
                f'mimetype.assign = ( ".bin" => "application/octet-stream" )\n')
    servers[LIGHTTPD] = Server(LIGHTTPD, [shutil.which("lighttpd") or "/usr/sbin/lighttpd", "-D", "-f",
                                          f"{folder}/lighttpd.conf"], folder, ports[2])

    folder = os.path.join(work, "php-s")
    os.makedirs(folder)
    servers[PHP_S] = Server(PHP_S, ["php", "-S", f"127.0.0.1:{ports[3]}", "-t", docroot], folder, ports[3])
    return servers


# ---------------------------------------------------------------------------- checks and loads

def fetch(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", path, headers={"Connection": "close"})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def check_answers(name, port):
    """Every server must answer every case correctly before anything is measured."""
    for path, size in FILES.items():
        if size > 2 * 1024 * 1024:
            continue  # the download checks its size itself
        status, body = fetch(port, "/" + path)
        if status != 200 or len(body) != size:
            raise RuntimeError(f"{name}: /{path} answered {status} with {len(body)} bytes")
    if name == NGINX:
        return
    status, body = fetch(port, "/hello.php")
    if status != 200 or HELLO_TEXT not in body:
        raise RuntimeError(f"{name}: /hello.php answered {status}: {body[:200]!r}")
    status, body = fetch(port, "/build.php")
    # Pagewick ends each line of PHP's output with CR LF.
    if status != 200 or BUILD_TEXT not in body.replace(b"\r\n", b"\n"):
        raise RuntimeError(f"{name}: /build.php answered {status} with {len(body)} bytes")


def run_wrk(port, path, clients, duration):
    argv = ["wrk", "-t", str(min(clients, 2)), "-c", str(clients), "-d", f"{duration}s", "--timeout", "10s",
            "-H", "Connection: close", "-s", SUMMARY_LUA, f"http://127.0.0.1:{port}{path}"]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=duration + 60)
    for line in done.stdout.splitlines():
        if line.startswith("WRK_JSON "):
            result = json.loads(line[len("WRK_JSON "):])
            seconds = result["duration_us"] / 1e6
            result["rps"] = result["requests"] / seconds if seconds > 0 else 0.0
            return result
    raise RuntimeError(f"wrk gave no summary for {path}: {done.stdout}{done.stderr}")


def download(port, path, size):
    argv = ["curl", "-s", "-o", "/dev/null", "--max-time", "120", "-w",
            "%{http_code} %{size_download} %{speed_download}", f"http://127.0.0.1:{port}{path}"]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=150)
    code, got, speed = done.stdout.split()
    if code != "200" or int(got) != size:
        raise RuntimeError(f"download of {path} on port {port}: status {code}, {got} of {size} bytes")
    return float(speed) / (1024 * 1024)  # MiB/s


def timed_get_ms(port, path):
    """Wall time of one request on a new connection, from connecting to the server's close."""
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        answer = bytearray()
        while chunk := s.recv(65536):
            answer += chunk
    elapsed = (time.perf_counter() - start) * 1000.0
    if not answer.startswith(b"HTTP/1.") or answer[9:12] != b"200" or HELLO_TEXT not in answer:
        raise RuntimeError(f"{path} on port {port} answered {bytes(answer[:200])!r}")
    return elapsed


def php_env():
    env = os.environ.copy()
    # Any of these would turn php-cgi into CGI mode.
    for key in ("GATEWAY_INTERFACE", "REQUEST_METHOD", "SERVER_NAME", "SERVER_SOFTWARE"):
        env.pop(key, None)
    return env


def spawn_ms(argv, env):
    """Wall time of one run of a program, from the start of its process to its exit."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
               (os.POSIX_SPAWN_DUP2, 1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status, _ = os.wait4(pid, 0)
    elapsed = (time.perf_counter() - start) * 1000.0
    if status != 0:
        raise RuntimeError(f"{argv} ended with status {status}")
    return elapsed


def check_bare_run(argv, env):
    done = subprocess.run(argv, env=env, capture_output=True, timeout=30)
    if HELLO_TEXT not in done.stdout:
        raise RuntimeError(f"{argv} did not print the page: {done.stdout[:300]!r} {done.stderr[:300]!r}")


# ---------------------------------------------------------------------------- report

def fmt(value, digits=None):
    if value is None:
        return "—"
    if digits is None:
        digits = 0 if value >= 100 else 1 if value >= 10 else 2
    return f"{value:,.{digits}f}"


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratio(ours, theirs):
    if ours is None or theirs is None or theirs == 0:
        return None
    return ours / theirs


def command_line(args):
    """The bench/run command that gives these options."""
    options = []
    if args.duration != 5:
        options.append(f"--duration {args.duration}")
    if args.reps != 3:
        options.append(f"--reps {args.reps}")
    if args.floor_runs != 20:
        options.append(f"--floor-runs {args.floor_runs}")
    if args.only:
        options.append(f"--only {args.only}")
    return " ".join(["bench/run"] + options)


def build_report(runs, memory, floor, errors, info, args):
    rows = []  # (label, unit, {server: value})
    for key, label, _path, _clients, _servers in LOAD_CASES:
        rows.append((label, "req/s", {s: median_or_none(v) for s, v in runs.get(key, {}).items()}))
    rows.insert(6, ("100 MiB file, one download", "MiB/s",
                    {s: median_or_none(v) for s, v in runs.get(DOWNLOAD, {}).items()}))
    hello_ms = {s: median_or_none(floor[s]) for s in (PAGEWICK, LIGHTTPD, PHP_S) if s in floor}
    hello_ms[BARE] = median_or_none(floor.get("bare", []))
    rows.append(("hello page, one request at a time, alternating with bare php-cgi runs (lower is better)",
                 "ms", hello_ms))
    rows.append(("memory idle (lower is better)", "MiB", {s: v / 1024 for s, v in memory.get("idle", {}).items()}))
    rows.append(("memory after the load (lower is better)", "MiB",
                 {s: v / 1024 for s, v in memory.get("after", {}).items()}))

    header = ["Figure", "Unit", PAGEWICK, *PEERS] + [f"{PAGEWICK} / {p}" for p in PEERS]
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(["---"] * 2 + ["---:"] * (len(header) - 2)) + "|"]
    for label, unit, values in rows:
        ours = values.get(PAGEWICK)
        cells = [label, unit, fmt(ours)] + [fmt(values.get(p)) for p in PEERS]
        cells += [fmt(ratio(ours, values.get(p)), 2) for p in PEERS]
        lines.append("| " + " | ".join(cells) + " |")
    table = "\n".join(lines)

    goals = []
    small = {s: median_or_none(v) for s, v in runs.get("1k-c64", {}).items()}
    big = {s: median_or_none(v) for s, v in runs.get(DOWNLOAD, {}).items()}
    hello8 = {s: median_or_none(v) for s, v in runs.get("hello-c8", {}).items()}
    hello1 = {s: median_or_none(v) for s, v in runs.get("hello-c1", {}).items()}
    r = ratio(small.get(PAGEWICK), small.get(NGINX))
    if r is not None:
        goals.append(f"- 1 KiB file at 64 clients, at least nginx's requests per second: Pagewick / nginx = "
                     f"{r:.2f} — {'met' if r >= 1 else 'not met'}")
    r = ratio(big.get(PAGEWICK), big.get(NGINX))
    if r is not None:
        goals.append(f"- 100 MiB download, at least 0.9 of nginx's throughput: Pagewick / nginx = {r:.2f} — "
                     f"{'met' if r >= 0.9 else 'not met'}")
    r = ratio(hello8.get(PAGEWICK), hello8.get(LIGHTTPD))
    if r is not None:
        goals.append(f"- hello page at 8 clients, at least lighttpd + php-cgi's requests per second: "
                     f"Pagewick / lighttpd = {r:.2f} — {'met' if r >= 1 else 'not met'}")
    ours, bare = hello_ms.get(PAGEWICK), hello_ms.get(BARE)
    if ours is not None and bare is not None:
        bound = max(bare, 30.0) + 2.0
        goals.append(f"- hello page at 1 client, no slower than max(bare php-cgi run, 30 ms) + 2 ms = {bound:.1f} ms: "
                     f"Pagewick {ours:.1f} ms, {ours - bound:+.1f} ms against the bound "
                     f"(Pagewick / bare run = {ours / bare:.2f}) — {'met' if ours <= bound else 'not met'}"
                     + (f"; under wrk at 1 client, {1000.0 / hello1[PAGEWICK]:.1f} ms per request"
                        if hello1.get(PAGEWICK) else ""))
    if floor.get("dispatcher"):
        goals.append(f"- for reference, php-cgi running the hello page through call.php, as Pagewick starts it, "
                     f"alone: {median_or_none(floor['dispatcher']):.1f} ms (median, measured in the same rounds)")

    detail = ["| Case | Server | Each repetition | Errors (connect/read/write/timeout/non-2xx) |", "|---|---|---|---|"]
    for key, label, _p, _c, _s in LOAD_CASES:
        for server, values in runs.get(key, {}).items():
            e = errors.get((key, server), [0, 0, 0, 0, 0])
            detail.append(f"| {label} | {server} | {', '.join(fmt(v) for v in values)} req/s | "
                          f"{'/'.join(str(x) for x in e)} |")
    for server, values in runs.get(DOWNLOAD, {}).items():
        detail.append(f"| 100 MiB download | {server} | {', '.join(fmt(v) for v in values)} MiB/s | |")
    for kind, values in floor.items():
        what = {"bare": "bare php-cgi run of the hello page", "dispatcher": "php-cgi through call.php"}.get(
            kind, "hello page, one request at a time")
        server = kind if kind in SERVERS else "—"
        detail.append(f"| {what} | {server} | {', '.join(fmt(v) for v in values)} ms "
                      f"(median of {args.floor_runs} rounds each) | |")

    text = "\n".join([
        "# Pagewick benchmark results",
        "",
        f"Run {info['date']} on {info['machine']}.",
        f"Command: `{command_line(args)}` — wrk {args.duration} s per case, "
        f"{args.reps} repetitions, median reported; every request on a new connection (`Connection: close`), "
        f"wrk with 1 thread for 1 client and 2 threads otherwise.",
        f"Pagewick built from commit {info['source']}.",
        f"Load average before / after: {info['load_before']} / {info['load_after']}.",
        f"Versions: {info['versions']}.",
        "",
        "Ratios are Pagewick / peer: above 1 Pagewick serves more, except in the rows marked lower is better.",
        "",
        table,
        "",
        "## Goals",
        "",
        *goals,
        "",
        "## Each repetition",
        "",
        *detail,
        "",
        f"Pagewick's exit status after SIGTERM: {info.get('pagewick_exit')}.",
        "",
    ])
    return table, goals, text


# ---------------------------------------------------------------------------- main

def prepare_docroot(docroot):
    os.makedirs(docroot)
    chunk = os.urandom(1024 * 1024)
    for name, size in FILES.items():
        with open(os.path.join(docroot, name), "wb") as f:
            left = size
            while left > 0:
                f.write(chunk[:min(left, len(chunk))])
                left -= min(left, len(chunk))
    with open(os.path.join(docroot, "hello.php"), "wb") as f:
        f.write(HELLO_PAGE)
    with open(os.path.join(docroot, "build.php"), "wb") as f:
        f.write(BUILD_PAGE)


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


def source_state(exe):
    """The commit Pagewick was built from, marked when the sources differ from it."""
    repo = os.path.dirname(HERE)
    try:
        commit = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, timeout=10).stdout.strip()
        changed = subprocess.run(["git", "-C", repo, "status", "--porcelain", "--", "src", "php", "CMakeLists.txt",
                                  "cmake"], capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    if not commit:
        return "unknown"
    return commit + (" with uncommitted changes to the sources" if changed else "")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the built pagewick executable")
    parser.add_argument("--duration", type=int, default=5, help="seconds of wrk per case (default 5)")
    parser.add_argument("--reps", type=int, default=3, help="repetitions of every case (default 3)")
    parser.add_argument("--floor-runs", type=int, default=20,
                        help="rounds per repetition of the floor: a bare php-cgi run, then one request to each server")
    parser.add_argument("--only", default="", help="comma-separated case keys to run (1k-c64,hello-c1,download,"
                                                   "floor,...); all when empty")
    parser.add_argument("--out", help="Markdown file for the results")
    parser.add_argument("--pid-file", help="server process ids are appended here, for the caller's clean-up")
    args = parser.parse_args()
    if args.reps < 1 or args.duration < 1:
        parser.error("--reps and --duration must be at least 1")
    only = {k for k in args.only.split(",") if k}

    def wanted(key):
        return not only or key in only

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    info = {"date": time.strftime("%Y-%m-%d %H:%M %Z"), "machine": machine_info(), "versions": versions(args.exe),
            "load_before": load_average(), "source": source_state(args.exe)}
    work = tempfile.mkdtemp(prefix="pagewick-bench-")
    pid_file = args.pid_file or os.path.join(work, "pids")
    servers = {}
    runs, errors, floor, memory = {}, {}, {}, {"idle": {}, "after": {}}
    try:
        docroot = os.path.join(work, "doc")
        prepare_docroot(docroot)
        servers = make_servers(work, docroot, args.exe, free_ports(4))
        for server in servers.values():
            server.start(pid_file)
        for server in servers.values():
            server.wait_ready()
            check_answers(server.name, server.port)
        time.sleep(1)
        memory["idle"] = {name: s.rss_kib() for name, s in servers.items()}

        exe_dir = os.path.dirname(os.path.abspath(args.exe))
        php_cgi = os.path.realpath(os.path.join(exe_dir, "php", "php-cgi"))
        env = php_env()
        bare_argv = [php_cgi, os.path.join(docroot, "hello.php")]
        dispatcher_argv = [php_cgi, os.path.join(exe_dir, "call.php"),
                           f"_GX_filepath={docroot}//hello.php&_GX_cmd=GET&_GX_httppath="
                           f"http://127.0.0.1:{servers[PAGEWICK].port}/hello.php"]
        check_bare_run(bare_argv, env)
        check_bare_run(dispatcher_argv, env)

        names = list(servers)
        for rep in range(args.reps):
            order = names[rep % len(names):] + names[:rep % len(names)]
            print(f"repetition {rep + 1} of {args.reps} (order: {', '.join(order)})", flush=True)
            for key, label, path, clients, case_servers in LOAD_CASES:
                if not wanted(key):
                    continue
                for name in order:
                    if name not in case_servers:
                        continue
                    result = run_wrk(servers[name].port, path, clients, args.duration)
                    runs.setdefault(key, {}).setdefault(name, []).append(result["rps"])
                    e = errors.setdefault((key, name), [0, 0, 0, 0, 0])
                    for i, field in enumerate(("connect", "read", "write", "timeout", "status")):
                        e[i] += result[field]
                    print(f"  {label:<28} {name:<9} {result['rps']:>10.1f} req/s", flush=True)
                    # Let CGI children and closing connections of this case finish before the next.
                    time.sleep(1.0 if path.endswith(".php") else 0.5)
            if wanted(FLOOR):
                # The floor and single requests in turn, round by round, so that both meet the
                # same moment of a noisy machine.
                samples = {}
                page_servers = [n for n in order if n != NGINX]
                for _ in range(args.floor_runs):
                    samples.setdefault("bare", []).append(spawn_ms(bare_argv, env))
                    samples.setdefault("dispatcher", []).append(spawn_ms(dispatcher_argv, env))
                    for name in page_servers:
                        samples.setdefault(name, []).append(timed_get_ms(servers[name].port, "/hello.php"))
                for kind, values in samples.items():
                    floor.setdefault(kind, []).append(statistics.median(values))
                    label = "hello page, one at a time" if kind in SERVERS else f"php-cgi alone ({kind})"
                    print(f"  {label:<28} {kind if kind in SERVERS else '':<9} {statistics.median(values):>10.1f} ms",
                          flush=True)
            if wanted(DOWNLOAD):
                for name in order:
                    speed = download(servers[name].port, "/100m.bin", FILES["100m.bin"])
                    runs.setdefault(DOWNLOAD, {}).setdefault(name, []).append(speed)
                    print(f"  {'100 MiB download':<28} {name:<9} {speed:>10.1f} MiB/s", flush=True)
                    time.sleep(0.5)

        time.sleep(2)
        memory["after"] = {name: s.rss_kib() for name, s in servers.items()}
    finally:
        for server in servers.values():
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    info["load_after"] = load_average()
    info["pagewick_exit"] = servers[PAGEWICK].exit_status if PAGEWICK in servers else None

    table, goals, text = build_report(runs, memory, floor, errors, info, args)
    print()
    print(table)
    print()
    print("\n".join(goals))
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
        print(f"\nwritten to {args.out}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Interrupted as e:
        print(f"bench: {e}; every server was stopped", file=sys.stderr)
        sys.exit(130)
