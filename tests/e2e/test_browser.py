"""End to end in headless Chromium: a real PHP application from Debian's packages (Adminer,
on an SQLite database) logs in through its session and shows its own style sheet, which
PHP serves with its own content type."""
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import free_port, headless_env, make_site, wait_for, write_settings  # noqa: E402
from webdriver import Browser  # noqa: E402

BUILD = os.environ["PAGEWICK_BUILD_DIR"]
PROGRAM = os.path.join(BUILD, "pagewick")
ARTIFACTS = os.path.join(BUILD, "artifacts")
ADMINER = "/usr/share/adminer"
PASSWORD = "pagewick-test"

# Adminer's own way to open a database without a password of its own: its password-less
# login plugin, with a password that only this test knows.
ADMINER_PAGE = f"""<?php
function adminer_object() {{
    include_once '{ADMINER}/plugins/plugin.php';
    include_once '{ADMINER}/plugins/login-password-less.php';
    include_once '{ADMINER}/plugins/version-noverify.php';
    return new AdminerPlugin([
        new AdminerLoginPasswordLess(password_hash('{PASSWORD}', PASSWORD_DEFAULT)),
        new AdminerVersionNoverify(),
    ]);
}}
include '{ADMINER}/adminer.php';
"""


class BrowserTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pagewick-browser-")
        self.port = free_port()
        site = os.path.join(self.folder, "site")
        make_site(site, {"adminer.php": ADMINER_PAGE})
        self.database = os.path.join(self.folder, "shop.sqlite")
        with sqlite3.connect(self.database) as db:
            db.execute("CREATE TABLE pagewick_orders (id INTEGER PRIMARY KEY, item TEXT)")
            db.execute("INSERT INTO pagewick_orders (item) VALUES ('tea')")
        write_settings(self.folder, f"{BUILD}/php/", f"{site}/", self.port)
        self.program = subprocess.Popen([PROGRAM], cwd=self.folder, env=headless_env(),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.browser = Browser()

    def tearDown(self):
        self.browser.close()
        self.program.send_signal(signal.SIGTERM)
        out, err = self.program.communicate(timeout=15)
        self.assertEqual(self.program.returncode, 0, err)
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_adminer_logs_in_through_its_session_and_shows_its_style_sheet(self):
        url = f"http://127.0.0.1:{self.port}/adminer.php"
        wait_for(lambda: self.program.poll() is None and self._answers(url), what="Pagewick")
        self.browser.open(url)
        self.browser.wait_for_script("return !!document.querySelector('input[name=\"auth[password]\"]')",
                                     what="the login form")
        # The style sheet PHP served is one the browser accepted and applied.
        self.browser.wait_for_script(
            "return [...document.styleSheets].some(s => s.href && s.href.includes('default.css') "
            "&& s.cssRules.length > 20)", what="Adminer's style sheet")

        self.browser.script("const s = document.querySelector('select[name=\"auth[driver]\"]');"
                            "s.value = 'sqlite'; s.dispatchEvent(new Event('change'));")
        self.browser.type('input[name="auth[password]"]', PASSWORD)
        self.browser.type('input[name="auth[db]"]', self.database)
        self.browser.click('input[type="submit"]')

        # Logged in: the next pages know the session and list the database's table.
        self.browser.wait_for_script("return document.body.innerText.includes('pagewick_orders')",
                                     what="the table list after logging in")
        self.browser.click('a[href*="select=pagewick_orders"]')
        self.browser.wait_for_script("return document.body.innerText.includes('tea')", what="the table's rows")
        self.browser.screenshot(os.path.join(ARTIFACTS, "browser-adminer.png"))

    @staticmethod
    def _answers(url):
        import urllib.request
        try:
            with urllib.request.urlopen(url, timeout=5) as response:
                return response.status == 200
        except OSError:
            return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
