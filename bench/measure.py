"""The measurements: wrk runs, downloads, timed requests and program runs, memory."""
import json
import os
import socket
import subprocess
import threading
import time

from . import procfs
from .results import BigPage, Memory, WrkErrors, WrkRun

SUMMARY_LUA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "summary.lua")


def run_wrk(port, path, clients, duration, keep_alive=False):
    """wrk, 1 thread for 1 client and 2 otherwise, on a new connection for every request unless keep_alive."""
    argv = ["wrk", "-t", str(min(clients, 2)), "-c", str(clients), "-d", f"{duration}s", "--timeout", "10s",
            *([] if keep_alive else ["-H", "Connection: close"]), "-s", SUMMARY_LUA, f"http://127.0.0.1:{port}{path}"]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=duration + 60)
    for line in done.stdout.splitlines():
        if line.startswith("WRK_JSON "):
            r = json.loads(line[len("WRK_JSON "):])
            return WrkRun(requests=r["requests"], seconds=r["duration_us"] / 1e6, bytes=r["bytes"],
                          latency_mean_ms=r["latency_mean_us"] / 1000, latency_p50_ms=r["latency_p50_us"] / 1000,
                          latency_p99_ms=r["latency_p99_us"] / 1000, latency_max_ms=r["latency_max_us"] / 1000,
                          errors=WrkErrors(connect=r["connect"], read=r["read"], write=r["write"],
                                           timeout=r["timeout"], non2xx=r["status"]))
    raise RuntimeError(f"wrk gave no summary for {path}: {done.stdout}{done.stderr}")


def curl_get(port, path, max_seconds):
    """One GET with curl, the body discarded: (status, body bytes, bytes per second)."""
    argv = ["curl", "-s", "-o", "/dev/null", "--max-time", str(max_seconds), "-w",
            "%{http_code} %{size_download} %{speed_download}", f"http://127.0.0.1:{port}{path}"]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=max_seconds + 30)
    try:
        code, got, speed = done.stdout.split()
        return int(code), int(got), float(speed)
    except ValueError:
        raise RuntimeError(f"curl on {path}, port {port}: {done.stdout}{done.stderr}") from None


def download(port, path, size):
    """MiB/s of one download, which must be whole."""
    code, got, speed = curl_get(port, path, 120)
    if code != 200 or got != size:
        raise RuntimeError(f"download of {path} on port {port}: status {code}, {got} of {size} bytes")
    return speed / (1024 * 1024)


def timed_get_ms(port, path, expect):
    """Wall time of one request on a new connection, from connecting to the server's close."""
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        answer = bytearray()
        while chunk := s.recv(65536):
            answer += chunk
    elapsed = (time.perf_counter() - start) * 1000.0
    if not answer.startswith(b"HTTP/1.") or answer[9:12] != b"200" or expect not in answer:
        raise RuntimeError(f"{path} on port {port} answered {bytes(answer[:200])!r}")
    return elapsed


def php_env():
    env = os.environ.copy()
    # Any of these would turn php-cgi into CGI mode.
    for key in ("GATEWAY_INTERFACE", "REQUEST_METHOD", "SERVER_NAME", "SERVER_SOFTWARE"):
        env.pop(key, None)
    return env


def check_run(argv, env, expect):
    done = subprocess.run(argv, env=env, capture_output=True, timeout=30)
    if expect not in done.stdout:
        raise RuntimeError(f"{argv} did not print the page: {done.stdout[:300]!r} {done.stderr[:300]!r}")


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


def memory(pid):
    pids = procfs.tree(pid)
    return Memory(tree_pss=sum(procfs.pss_kib(p) for p in pids), tree_rss=sum(procfs.rss_kib(p) for p in pids),
                  process_rss=procfs.rss_kib(pid), processes=len(pids))


def big_page(pid, port, path, size, every=0.05):
    """Fetches a page once with curl, discarding the body, while the resident size of process pid alone
    is read every `every` seconds."""
    peak, samples = procfs.rss_kib(pid), 1
    before = peak
    stop = threading.Event()

    def sample():
        nonlocal peak, samples
        while not stop.wait(every):
            peak = max(peak, procfs.rss_kib(pid))
            samples += 1

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    start = time.perf_counter()
    try:
        code, got, _ = curl_get(port, path, 600)
    finally:
        stop.set()
        sampler.join()
    seconds = time.perf_counter() - start
    peak = max(peak, procfs.rss_kib(pid))
    if code != 200:
        raise RuntimeError(f"{path} on port {port} answered {code} after {got} bytes")
    return BigPage(received=got, rss_before=before, rss_peak=peak, samples=samples + 1, seconds=seconds)


def concurrent_pages(port, path, clients, text):
    """Asks for a page from `clients` connections at once; gives the seconds until the last answer and
    how many answers were right."""
    import http.client
    right = []

    def one():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            connection.request("GET", path, headers={"Connection": "close"})
            response = connection.getresponse()
            if response.status == 200 and text in response.read():
                right.append(1)
        except OSError:
            pass
        finally:
            connection.close()

    threads = [threading.Thread(target=one) for _ in range(clients)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - started, len(right)
