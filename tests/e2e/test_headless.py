"""End to end without a display: the program serves with no window and ends on SIGTERM."""
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import free_port, wait_for, write_settings  # noqa: E402

BUILD = os.environ["PAGEWICK_BUILD_DIR"]
PROGRAM = os.path.join(BUILD, "pagewick")


def headless_env():
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(key, None)
    return env


class HeadlessTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pagewick-headless-")
        self.port = free_port()
        write_settings(self.folder, f"{BUILD}/php/", f"{BUILD}/phpdoc/", self.port)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self):
        return subprocess.Popen([PROGRAM], cwd=self.folder, env=headless_env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_serves_the_sample_site_and_ends_on_sigterm(self):
        program = self.start()
        try:
            def index():
                try:
                    connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                    connection.request("GET", "/index.php?name=headless")
                    response = connection.getresponse()
                    return response.status, response.read()
                except OSError:
                    return None
            status, body = wait_for(index, what="the sample site")
            self.assertEqual(status, 200)
            self.assertIn(b"hello, headless", body)
            program.send_signal(signal.SIGTERM)
            self.assertEqual(program.wait(10), 0)
        finally:
            if program.poll() is None:
                program.kill()
            program.communicate()

    def test_a_failed_start_ends_with_1_and_says_why(self):
        with socket.socket() as holder:
            holder.bind(("0.0.0.0", self.port))
            holder.listen()
            program = self.start()
            out, err = program.communicate(timeout=20)
        self.assertEqual(program.returncode, 1)
        self.assertIn("Could not bind socket. Address and port are already in use.", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
