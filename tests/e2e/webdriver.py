"""A small WebDriver client for Debian's chromedriver and headless Chromium, with nothing
but the standard library (no package from outside Debian is needed)."""
import base64
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from desktop import free_port, headless_env, wait_for

CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--window-size=1200,900",
]


class Browser:
    """Chromium driven through chromedriver; ends both when closed."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="pagewick-chromium-")
        port = free_port()
        self.base = f"http://127.0.0.1:{port}"
        self.driver = subprocess.Popen(["chromedriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        wait_for(self._driver_ready, what="chromedriver")
        options = {"binary": "/usr/bin/chromium", "args": CHROMIUM_ARGS + [f"--user-data-dir={self.profile}"]}
        answer = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": options}}})
        self.session = answer["value"]["sessionId"]

    def _driver_ready(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2) as response:
                return json.load(response)["value"]["ready"]
        except (OSError, ValueError, KeyError):
            return False

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                answer = json.load(response)
        except urllib.error.HTTPError as error:
            raise AssertionError(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}") from None
        return answer if path == "/session" else answer.get("value")

    def _session(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def open(self, url):
        self._session("POST", "/url", {"url": url})

    def script(self, source, *args):
        return self._session("POST", "/execute/sync", {"script": source, "args": list(args)})

    def find(self, css):
        element = self._session("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(element.values()))

    def type(self, css, text):
        self._session("POST", f"/element/{self.find(css)}/value", {"text": text})

    def click(self, css):
        self._session("POST", f"/element/{self.find(css)}/click", {})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._session("GET", "/screenshot")))

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.session}")
        except (AssertionError, OSError):
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def wait_for_script(self, source, what, timeout=20.0):
        return wait_for(lambda: self.script(source), timeout=timeout, step=0.2, what=what)


class ServedInABrowser:
    """For a TestCase: Pagewick serving a folder of its own without a display, and Chromium to
    drive. start_serving() in setUp, stop_serving() in tearDown; `served` tells whether an
    address answers 200."""

    def start_serving(self, program, folder):
        self.folder = folder
        self.program = subprocess.Popen([program], cwd=folder, env=headless_env(),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.browser = Browser()

    def stop_serving(self):
        self.browser.close()
        self.program.send_signal(signal.SIGTERM)
        out, err = self.program.communicate(timeout=15)
        self.assertEqual(self.program.returncode, 0, err)
        shutil.rmtree(self.folder, ignore_errors=True)

    def served(self, url):
        try:
            with urllib.request.urlopen(url, timeout=5) as response:
                return self.program.poll() is None and response.status == 200
        except OSError:
            return False

