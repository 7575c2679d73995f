"""Load, faults and bad input against the built program, run without a display.

Each test prints its figures (requests, errors, descriptors, threads and children before and
after) so that a run shows what the server held up to. All traffic goes to 127.0.0.1 and every
load is bounded in count and time.
"""
import concurrent.futures
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import free_port, headless_env, make_site, wait_for, write_settings  # noqa: E402

BUILD = os.environ["PAGEWICK_BUILD_DIR"]
PROGRAM = os.path.join(BUILD, "pagewick")
SMALL = b"small file\n" * 10
LARGE_SIZE = 32 * 1024 * 1024
MEDIUM_SIZE = 1024 * 1024

PAGES = {
    "hello.php": "<?php echo 'hello ', $_GET['n'] ?? '-';",
    "slow.php": "<?php sleep(2); echo 'slow';",
    "hang.php": "<?php sleep(600);",
    "endless.php": "<?php $b = str_repeat('x', 65536); while (true) { echo $b; }",
}


def exchange(port, data, timeout=30, half_close=False):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(data)
            if half_close:
                s.shutdown(socket.SHUT_WR)
        except BrokenPipeError:
            pass  # the server answered before it took everything; its answer is still there
        return read_answer(s)


def read_answer(s):
    """One answer, read by its Content-Length (the connection may stay open for another), or until
    the close when it has none; interim 100 Continue answers before it are left out."""
    data = b""
    while True:
        end = data.find(b"\r\n\r\n")
        if end < 0:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk
            continue
        head = data[:end + 4]
        if head.startswith(b"HTTP/1.1 100 "):
            data = data[end + 4:]
            continue
        lengths = [line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
                   if line.lower().startswith(b"content-length:")]
        while not lengths or len(data) < end + 4 + int(lengths[0]):
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk
        return data[:end + 4 + int(lengths[0])]


def get(port, target, timeout=30):
    return exchange(port, f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode("latin-1"), timeout)


def listen_overflows():
    """TcpExtListenOverflows: connection attempts dropped because a listen queue was full, counted
    for the whole machine (its network namespace)."""
    with open("/proc/net/netstat") as f:
        lines = f.read().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            return int(dict(zip(names.split(), values.split()))["ListenOverflows"])
    raise RuntimeError("no ListenOverflows in /proc/net/netstat")


def server_end_open(server_port, client_port):
    """Whether the server's end of the connection from client_port is still there (any state
    but TIME_WAIT), as /proc/net/tcp lists it."""
    with open("/proc/net/tcp") as f:
        for line in f.read().splitlines()[1:]:
            fields = line.split()
            local, remote, state = fields[1], fields[2], fields[3]
            if int(local.split(":")[1], 16) == server_port and int(remote.split(":")[1], 16) == client_port:
                return state != "06"
    return False


def split(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head, body


class Figures:
    """Descriptors, threads and child processes of one process."""

    def __init__(self, pid):
        self.pid = pid

    def snapshot(self):
        fds = len(os.listdir(f"/proc/{self.pid}/fd"))
        with open(f"/proc/{self.pid}/status") as f:
            threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
        # php-cgi's manager is a child, the processes that run pages are its children.
        table = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout.split()
        parents = dict(zip(table[::2], table[1::2]))
        descendants, frontier = set(), {str(self.pid)}
        while frontier:
            frontier = {pid for pid, parent in parents.items() if parent in frontier} - descendants
            descendants |= frontier
        return {"fds": fds, "threads": threads, "children": len(descendants)}


class ReliabilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pagewick-reliability-")
        cls.root = os.path.join(cls.folder, "root")
        os.makedirs(cls.root)
        with open(os.path.join(cls.root, "small.txt"), "wb") as f:
            f.write(SMALL)
        with open(os.path.join(cls.root, "large.bin"), "wb") as f:
            f.truncate(LARGE_SIZE)
        with open(os.path.join(cls.root, "medium.bin"), "wb") as f:
            f.truncate(MEDIUM_SIZE)
        with open(os.path.join(cls.root, "huge.bin"), "wb") as f:
            f.truncate(100 * 1024 * 1024)
        with open(os.path.join(cls.folder, "secret.txt"), "w") as f:
            f.write("secret")
        make_site(cls.root, PAGES)
        cls.port = free_port()
        write_settings(cls.folder, f"{BUILD}/php/", f"{cls.root}/", cls.port)
        cls.program = cls.start()
        cls.figures = Figures(cls.program.pid)
        # The first page is served with php-cgi's master and its idle children at rest.
        get(cls.port, "/hello.php")
        time.sleep(0.5)
        cls.baseline = cls.figures.snapshot()

    @classmethod
    def start(cls):
        program = subprocess.Popen([PROGRAM], cwd=cls.folder, env=headless_env())

        def serving():
            try:
                return get(cls.port, "/small.txt", timeout=2).startswith(b"HTTP/1.1 200")
            except OSError:
                return False
        wait_for(serving, what="the server")
        return program

    @classmethod
    def tearDownClass(cls):
        if cls.program.poll() is None:
            cls.program.kill()
            cls.program.wait()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def assert_back_to_baseline(self, label, timeout=15):
        def settled():
            now = self.figures.snapshot()
            # The thread that reaps finished PHP processes starts with the first one it has to
            # wait for, and stays.
            # A connection to PHP may stay open for the next page, one per php-cgi child at most.
            kept = self.baseline["children"]
            return now if now["fds"] <= self.baseline["fds"] + kept and now["threads"] <= self.baseline["threads"] + 1 \
                and now["children"] <= self.baseline["children"] else None
        try:
            after = wait_for(settled, timeout=timeout, step=0.2, what="descriptors, threads and children to be released")
        finally:
            print(f"\n[{label}] before {self.baseline} after {self.figures.snapshot()}", flush=True)
        self.assertLessEqual(after["children"], self.baseline["children"])

    def test_1_many_clients_mixing_files_and_pages(self):
        requests, clients = 2000, 64

        def one(i):
            kind = i % 4
            if kind in (0, 1):
                head, body = split(get(self.port, "/small.txt"))
                return head.startswith(b"HTTP/1.1 200 OK") and body == SMALL
            if kind == 2:
                head, body = split(get(self.port, f"/hello.php?n={i}"))
                return head.startswith(b"HTTP/1.1 200 OK") and body == f"hello {i}".encode()
            head, body = split(get(self.port, "/medium.bin"))
            return head.startswith(b"HTTP/1.1 200 OK") and len(body) == MEDIUM_SIZE and body.count(0) == MEDIUM_SIZE

        overflows = listen_overflows()
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(clients) as pool:
            results = list(pool.map(lambda i: self._safely(one, i), range(requests)))
        elapsed = time.monotonic() - started
        errors = results.count(False)
        overflows = listen_overflows() - overflows
        print(f"\n[load] {requests} requests from {clients} clients in {elapsed:.1f} s, {errors} errors, "
              f"{overflows} listen queue overflows", flush=True)
        self.assertEqual(errors, 0)
        # With a backlog of 15 this was thousands; each one a client waiting a second to retry.
        self.assertEqual(overflows, 0)
        self.assert_back_to_baseline("load")

    def test_2_clients_that_go_away(self):
        for _ in range(20):
            with socket.create_connection(("127.0.0.1", self.port)) as s:
                s.sendall(b"GET /large.bin HTTP/1.1\r\n\r\n")
                s.recv(65536)
            # Closed in the middle of the file.
        for _ in range(10):
            with socket.create_connection(("127.0.0.1", self.port)) as s:
                s.sendall(b"GET /slow.php HTTP/1.1\r\n\r\n")
                time.sleep(0.05)
        self.assertEqual(split(get(self.port, "/small.txt"))[1], SMALL)
        self.assertIsNone(self.program.poll(), "the server died")
        self.assert_back_to_baseline("disconnects")

    def test_3_silent_and_slow_clients_do_not_stop_others(self):
        silent = socket.create_connection(("127.0.0.1", self.port))
        slow = socket.create_connection(("127.0.0.1", self.port))
        try:
            request = b"GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"
            answered = []
            for i, byte in enumerate(request):
                slow.sendall(bytes([byte]))
                if i % 10 == 0:
                    answered.append(split(get(self.port, "/small.txt"))[1] == SMALL)
                time.sleep(0.03)
            self.assertTrue(all(answered))
            slow.settimeout(10)
            self.assertEqual(split(read_answer(slow))[1], SMALL)
            # A POST without a length has no body and is answered at once (curl -X POST URL).
            posted = exchange(self.port, b"POST /hello.php?n=7 HTTP/1.1\r\nHost: localhost\r\n\r\n")
            self.assertEqual(split(posted)[1], b"hello 7")
        finally:
            silent.close()
            slow.close()
        self.assert_back_to_baseline("slow clients")

    def test_4_bad_input_is_refused_and_stays_inside_the_root(self):
        cases = [
            b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\n\r\n",
            b"GET / HTTP/1.1\r\n" + b"X-Long: " + b"b" * 100000 + b"\r\n\r\n",
            b"GET / HTTP/1.1\r\n" + b"".join(b"X-%d: y\r\n" % i for i in range(5000)) + b"\r\n",
            b"POST /hello.php HTTP/1.1\r\nContent-Length: 1073741825\r\n\r\n" + b"z" * 1000000,
            b"GET / HTTP/1.1\r\nHost: evil/../x\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: user@evil\r\n\r\n",
            bytes(range(256)) * 40,
            b"\x00\x01\x02\r\n\r\n",
            b"GET /%00/%00%00.txt HTTP/1.1\r\n\r\n",
            b"GET /%2e%2e/secret.txt HTTP/1.1\r\n\r\n",
            b"GET /%2e%2e%2fsecret.txt HTTP/1.1\r\n\r\n",
            b"GET /..\\secret.txt HTTP/1.1\r\n\r\n",
            b"GET \\..\\..\\secret.txt HTTP/1.1\r\n\r\n",
            b"GET /%5c..%5csecret.txt HTTP/1.1\r\n\r\n",
            b"GET /\x83\\..\\secret.txt HTTP/1.1\r\n\r\n",
            b"GET /%82%a0%83%5c/../secret.txt HTTP/1.1\r\n\r\n",
            b"GET /small.txt/../../secret.txt HTTP/1.1\r\n\r\n",
            b"GET http://x/../secret.txt HTTP/1.1\r\n\r\n",
        ]
        statuses = []
        for wire in cases:
            try:
                answer = exchange(self.port, wire, timeout=30, half_close=True)
            except ConnectionResetError:
                answer = b""
            status = answer[9:12]
            statuses.append(status.decode("latin-1") or "closed")
            self.assertNotIn(b"secret", answer)
            self.assertTrue(status == b"" or status.startswith(b"4") or status == b"500", answer[:80])
        print(f"\n[bad input] answers: {' '.join(statuses)}", flush=True)
        # An upload of several MiB is no bad input: it reaches the page.
        upload = exchange(self.port, b"POST /hello.php?n=8 HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n" + b"z" * 5000000)
        self.assertEqual(split(upload)[1], b"hello 8")
        self.assertIsNone(self.program.poll(), "the server died")
        self.assertEqual(split(get(self.port, "/small.txt"))[1], SMALL)
        self.assert_back_to_baseline("bad input")

    def test_5_pages_that_never_end_do_not_stop_others(self):
        hung = threading.Thread(target=self._safely, args=(get, self.port, "/hang.php", 5), daemon=True)
        hung.start()
        endless = split(get(self.port, "/endless.php", timeout=60))[0]
        self.assertTrue(endless.startswith(b"HTTP/1.1 500"), endless)
        for i in range(20):
            self.assertEqual(split(get(self.port, f"/hello.php?n={i}"))[1], f"hello {i}".encode())
        print(f"\n[never-ending pages] served 20 pages meanwhile; {self.figures.snapshot()}", flush=True)

    def test_5b_a_client_that_reads_nothing_is_dropped_within_70_s(self):
        # A narrow receive window: the answer stalls after a few KiB, far from the file's end.
        reader = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        reader.connect(("127.0.0.1", self.port))
        try:
            reader.sendall(b"GET /huge.bin HTTP/1.1\r\n\r\n")
            started = time.monotonic()
            client_port = reader.getsockname()[1]
            # Others are served meanwhile.
            for i in range(5):
                self.assertEqual(split(get(self.port, f"/hello.php?n={i}"))[1], f"hello {i}".encode())
            self.assertTrue(server_end_open(self.port, client_port))
            wait_for(lambda: not server_end_open(self.port, client_port), timeout=70, step=0.2,
                     what="the server to drop the client")
            elapsed = time.monotonic() - started
            self.assert_back_to_baseline("a client that reads nothing")
            print(f"\n[non-reading client] dropped after {elapsed:.1f} s", flush=True)
            # Given up after the 60 s it took nothing, not before.
            self.assertGreater(elapsed, 55)
        finally:
            reader.close()

    def test_6_stopping_while_twenty_requests_run(self):
        sockets = []
        for i in range(20):
            s = socket.create_connection(("127.0.0.1", self.port))
            s.sendall(b"GET /slow.php HTTP/1.1\r\n\r\n" if i % 2 else b"GET /large.bin HTTP/1.1\r\n\r\n")
            sockets.append(s)
        time.sleep(0.5)
        started = time.monotonic()
        self.program.send_signal(signal.SIGTERM)
        status = self.program.wait(15)
        elapsed = time.monotonic() - started
        for s in sockets:
            s.close()
        print(f"\n[stop] ended with {status} after {elapsed:.2f} s with 20 requests running", flush=True)
        self.assertEqual(status, 0)
        # The stop waits 5 s for the answers under way (the file's clients read nothing), then
        # ends PHP and the program: about 6.0-6.4 s here, more on a busy machine, far less than
        # the 2 s pages and the 60 s send stall would take if the stop waited for them.
        self.assertLess(elapsed, 10)

    @staticmethod
    def _safely(function, *args):
        try:
            return function(*args)
        except OSError:
            return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
