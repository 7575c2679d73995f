"""End to end in headless Chromium: a real PHP application from Debian's packages (Adminer,
on an SQLite database) logs in through its session and shows its own style sheet, which
PHP serves with its own content type."""
import os
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import free_port, make_site, wait_for, write_settings  # noqa: E402
from webdriver import ServedInABrowser  # noqa: E402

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


class BrowserTest(ServedInABrowser, unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pagewick-browser-")
        self.port = free_port()
        site = os.path.join(self.folder, "site")
        make_site(site, {"adminer.php": ADMINER_PAGE, "utf8.php": '<?php echo "caf\u00e9 \u65e5\u672c";',
                         "info.php": "<?php phpinfo();"})
        # A page written in Shift-JIS, as Japanese sites long were, with its meta tag.
        with open(os.path.join(site, "sjis.php"), "wb") as f:
            f.write('<html><head><meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS"></head>'
                    '<body>\u65e5\u672c\u8a9e</body></html>'.encode("shift_jis"))
        self.database = os.path.join(self.folder, "shop.sqlite")
        with sqlite3.connect(self.database) as db:
            db.execute("CREATE TABLE pagewick_orders (id INTEGER PRIMARY KEY, item TEXT)")
            db.execute("INSERT INTO pagewick_orders (item) VALUES ('tea')")
        write_settings(self.folder, f"{BUILD}/php/", f"{site}/", self.port)
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.start_serving(PROGRAM, self.folder)

    def tearDown(self):
        self.stop_serving()

    def test_adminer_logs_in_through_its_session_and_shows_its_style_sheet(self):
        url = f"http://127.0.0.1:{self.port}/adminer.php"
        wait_for(lambda: self.served(url), what="Pagewick")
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


    def test_pages_read_as_their_bytes_say(self):
        """A page that sets no content type shows its UTF-8 text as written, and phpinfo() is
        UTF-8, as under PHP's built-in server; a Shift-JIS page with its meta tag still shows as
        its tag says."""
        base = f"http://127.0.0.1:{self.port}"
        wait_for(lambda: self.served(base + "/utf8.php"), what="Pagewick")
        for page, text, charset in (("utf8.php", "caf\u00e9 \u65e5\u672c", "UTF-8"),
                                    ("sjis.php", "\u65e5\u672c\u8a9e", "Shift_JIS"),
                                    ("info.php", "PHP Version", "UTF-8")):
            with self.subTest(page=page):
                self.browser.open(f"{base}/{page}")
                self.browser.wait_for_script(f"return document.body && document.body.innerText.includes({text!r})",
                                             what=f"{page} read as written")
                self.assertEqual(self.browser.script("return document.characterSet"), charset)
        self.browser.open(f"{base}/utf8.php")
        self.browser.screenshot(os.path.join(ARTIFACTS, "browser-utf8.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
