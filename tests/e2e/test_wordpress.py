"""End to end in headless Chromium: WordPress from Debian's packages on a MariaDB server of the
test's own, installed by WordPress's own wp_install(). A visitor reads the front page, the
administrator logs in through wp-login.php (its test cookie, a form POST, a redirect that sets
the login cookies) and reaches the dashboard, then comments on the first post through
wp-comments-post.php, which answers with a redirect back to the post."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import wordpress_site  # noqa: E402
from desktop import free_port, wait_for, write_settings  # noqa: E402
from webdriver import ServedInABrowser  # noqa: E402

BUILD = os.environ["PAGEWICK_BUILD_DIR"]
PROGRAM = os.path.join(BUILD, "pagewick")
ARTIFACTS = os.path.join(BUILD, "artifacts")
PASSWORD = "pagewick-test-password"


class WordPressTest(ServedInABrowser, unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="pagewick-wordpress-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.port = free_port()
        database = wordpress_site.MariaDb(os.path.join(folder, "mariadb"))
        self.addCleanup(database.stop)
        site = wordpress_site.install(folder, database, f"127.0.0.1:{self.port}", PASSWORD)
        # Pagewick's own folder (its settings), which stop_serving() removes.
        serving = os.path.join(folder, "pagewick")
        os.makedirs(serving)
        write_settings(serving, f"{BUILD}/php/", f"{site}/", self.port)
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.start_serving(PROGRAM, serving)

    def tearDown(self):
        self.stop_serving()

    def test_front_page_login_and_a_comment(self):
        base = f"http://127.0.0.1:{self.port}"
        wait_for(lambda: self.served(base + "/"), timeout=20, what="Pagewick")
        self.browser.open(base + "/")
        self.browser.wait_for_script(
            "return document.title.startsWith('Pagewick') && document.body.innerText.includes('Hello world!')",
            what="the front page and its first post")

        self.browser.open(base + "/wp-login.php")
        self.browser.wait_for_script("return !!document.querySelector('#user_pass')", what="the login form")
        self.browser.type("#user_login", "admin")
        self.browser.type("#user_pass", PASSWORD)
        self.browser.click("#wp-submit")
        self.browser.wait_for_script(
            "return location.pathname === '/wp-admin/' && document.querySelector('h1')?.innerText === 'Dashboard'",
            what="the dashboard after logging in")

        # A comment as the logged-in administrator: published at once, shown on the post.
        self.browser.open(base + "/?p=1")
        self.browser.wait_for_script("return !!document.querySelector('#comment')", what="the comment form")
        self.browser.type("#comment", "Served by Pagewick from MariaDB.")
        self.browser.click("#commentform [type=submit]")
        self.browser.wait_for_script(
            "return location.hash.startsWith('#comment-') && "
            "document.body.innerText.includes('Served by Pagewick from MariaDB.')", what="the comment on the post")
        self.browser.screenshot(os.path.join(ARTIFACTS, "browser-wordpress.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
