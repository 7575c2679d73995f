"""How URLs map to files and pages: one table of paths and methods, asserted against Pagewick
and against PHP's built-in server (php -S) on the same tree. Where the two differ the table
says so and why; every other row must give the same answer from both."""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import free_port, headless_env, wait_for, write_settings  # noqa: E402

BUILD = os.environ["PAGEWICK_BUILD_DIR"]
PROGRAM = os.path.join(BUILD, "pagewick")

# Each page says which file ran and what it was told.
PROBE = """<?php
header('Content-Type: application/json');
echo json_encode([
    'file' => substr(__FILE__, strlen(rtrim($_SERVER['DOCUMENT_ROOT'], '/')) + 1),
    'method' => $_SERVER['REQUEST_METHOD'],
    'script_name' => $_SERVER['SCRIPT_NAME'],
    'path_info' => $_SERVER['PATH_INFO'] ?? '',
    'php_self' => $_SERVER['PHP_SELF'],
]);
"""
TREE = {
    "index.php": PROBE, "rest.php": PROBE, "app/index.php": PROBE, "app/api/v1.php": PROBE,
    "a.txt": "plain", "sub/index.html": "<p>sub</p>", "empty/.keep": "",
    ".env": "DB_PASSWORD=secret", ".well-known/security.txt": "Contact: me",
}

# (method, path, status, file run or body, PATH_INFO, SCRIPT_NAME); a difference of php -S
# is (status, file or body, PATH_INFO, SCRIPT_NAME, why).
ROWS = [
    ("GET", "/", 200, "index.php", "", "/index.php", None),
    ("GET", "/index.php", 200, "index.php", "", "/index.php", None),
    ("GET", "/index.php/Main_Page", 200, "index.php", "/Main_Page", "/index.php", None),
    ("GET", "/rest.php/v1/page/Main_Page", 200, "rest.php", "/v1/page/Main_Page", "/rest.php", None),
    ("GET", "/2026/12/hello-world", 200, "index.php", "/2026/12/hello-world", "/index.php", None),
    ("GET", "/app/", 200, "app/index.php", "", "/app/index.php", None),
    ("GET", "/app/posts/7", 200, "app/index.php", "/posts/7", "/app/index.php", None),
    ("GET", "/app/api/v1.php/users/7", 200, "app/api/v1.php", "/users/7", "/app/api/v1.php", None),
    ("GET", "/sub/", 200, "<p>sub</p>", None, None, None),
    ("GET", "/a.txt", 200, "plain", None, None, None),
    ("GET", "/empty/", 404, None, None, None, None),
    ("GET", "/missing.php", 404, None, None, None, None),
    ("GET", "/style.css", 404, None, None, None, None),
    ("PUT", "/app/api/v1.php/users/7", 200, "app/api/v1.php", "/users/7", "/app/api/v1.php", None),
    ("DELETE", "/index.php/Main_Page", 200, "index.php", "/Main_Page", "/index.php", None),
    ("PATCH", "/2026/12/hello-world", 200, "index.php", "/2026/12/hello-world", "/index.php", None),
    ("OPTIONS", "/rest.php/v1", 200, "rest.php", "/v1", "/rest.php", None),
    ("HEAD", "/index.php", 200, "", None, None, None),
    # A folder named without its final "/" is sent to the name with it, so that its page's
    # relative links resolve; php -S runs the folder's page under the name without it.
    ("GET", "/app", 301, None, None, None,
     (200, "app/index.php", "", "/app/index.php", "mend: a folder is redirected to its name with \"/\"")),
    # A readable URL runs the nearest index.php going up; php -S stops at the first folder
    # that exists and serves its index.html.
    ("GET", "/sub/nothing", 200, "index.php", "/sub/nothing", "/index.php",
     (200, "<p>sub</p>", None, None, "mend: the nearest index.php, not the folder's index.html")),
    # A path below a plain file names nothing; php -S sends the file.
    ("GET", "/a.txt/more", 404, None, None, None,
     (200, "plain", None, None, "a plain file takes no path after it, as nginx and Apache have it")),
    # A plain file is read, not written: 405 with Allow, as from php -S.
    ("PUT", "/a.txt", 405, None, None, None, None),
    # Hidden files hold a project's secrets and history; the server listens on every address.
    ("GET", "/.env", 404, None, None, None,
     (200, "DB_PASSWORD=secret", None, None, "mend: a hidden file is never served")),
    ("GET", "/.well-known/security.txt", 200, "Contact: me", None, None, None),
]


def ask(port, method, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    try:
        connection.request(method, path, headers={"Connection": "close"})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


class UrlTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pagewick-urls-")
        cls.root = os.path.join(cls.folder, "root")
        for name, text in TREE.items():
            path = os.path.join(cls.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        cls.servers = []
        cls.pagewick_port = free_port()
        write_settings(cls.folder, f"{BUILD}/php/", f"{cls.root}/", cls.pagewick_port)
        cls.servers.append(subprocess.Popen([PROGRAM], cwd=cls.folder, env=headless_env(),
                                            stdout=subprocess.DEVNULL))
        cls.php_s_port = free_port()
        cls.servers.append(subprocess.Popen(["php", "-S", f"127.0.0.1:{cls.php_s_port}", "-t", cls.root],
                                            cwd=cls.folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for port in (cls.pagewick_port, cls.php_s_port):
            wait_for(lambda: cls._answers(port), what=f"the server on port {port}")

    @staticmethod
    def _answers(port):
        try:
            return ask(port, "GET", "/a.txt")[0] == 200
        except OSError:
            return False

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers:
            server.terminate()
            server.wait(15)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def check(self, port, method, path, status, file, path_info, script_name):
        got_status, headers, body = ask(port, method, path)
        self.assertEqual(got_status, status, body[:300])
        if file is None:
            return headers
        if path_info is None:
            self.assertEqual(body.decode(), file)
            return headers
        told = json.loads(body)
        self.assertEqual((told["file"], told["method"], told["path_info"], told["script_name"], told["php_self"]),
                         (file, method, path_info, script_name, script_name + path_info))
        return headers

    def test_pagewick(self):
        for method, path, status, file, path_info, script_name, _ in ROWS:
            with self.subTest(method=method, path=path):
                headers = self.check(self.pagewick_port, method, path, status, file, path_info, script_name)
                if status == 301:
                    self.assertEqual(headers.get("Location"), path + "/")
                if status == 405:
                    self.assertEqual(headers.get("Allow"), "GET, HEAD, POST")

    def test_php_s_on_the_same_tree(self):
        for method, path, status, file, path_info, script_name, differs in ROWS:
            with self.subTest(method=method, path=path):
                if method == "HEAD":
                    continue  # php -S gives HEAD no body either; its headers are not compared
                if differs:
                    status, file, path_info, script_name, _why = differs
                self.check(self.php_s_port, method, path, status, file, path_info, script_name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
