"""End to end in headless Chromium: WordPress from Debian's packages on a MariaDB server of the
test's own, installed by WordPress's own wp_install(). A visitor reads the front page, the
administrator logs in through wp-login.php (its test cookie, a form POST, a redirect that sets
the login cookies) and reaches the dashboard, then comments on the first post through
wp-comments-post.php, which answers with a redirect back to the post."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import free_port, wait_for, write_settings  # noqa: E402
from webdriver import ServedInABrowser  # noqa: E402

BUILD = os.environ["PAGEWICK_BUILD_DIR"]
PROGRAM = os.path.join(BUILD, "pagewick")
ARTIFACTS = os.path.join(BUILD, "artifacts")
WORDPRESS = "/usr/share/wordpress"
PASSWORD = "pagewick-test-password"

# Run by PHP's command line in the copy: wp_install() as WordPress's own installer calls it.
INSTALLER = """<?php
define('WP_INSTALLING', true);
$_SERVER['HTTP_HOST'] = $argv[2];
require $argv[1] . '/wp-load.php';
// The new site's mail to its administrator: there is no mail here.
function wp_new_blog_notification($blog_title, $blog_url, $user_id, $password) {}
require_once ABSPATH . 'wp-admin/includes/upgrade.php';
$installed = wp_install('Pagewick', 'admin', 'admin@example.com', true, '', $argv[3]);
exit(isset($installed['user_id']) ? 0 : 1);
"""


class MariaDb:
    """mariadbd on a socket in `folder`, without a network; its root logs in without a password,
    which only this user can reach (the folder is the test's own)."""

    def __init__(self, folder):
        self.folder = folder
        self.socket_path = os.path.join(folder, "mysqld.sock")
        as_root = ["--user=root"] if os.geteuid() == 0 else []
        data = os.path.join(folder, "data")
        subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={data}",
                        "--auth-root-authentication-method=normal", "--skip-test-db", *as_root],
                       check=True, capture_output=True, timeout=300)
        self.log = open(os.path.join(folder, "mysqld.log"), "wb")
        self.process = subprocess.Popen(
            ["/usr/sbin/mariadbd", "--no-defaults", f"--datadir={data}", f"--socket={self.socket_path}",
             "--skip-networking", f"--pid-file={os.path.join(folder, 'mysqld.pid')}", *as_root],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(self._listening, timeout=60, what="MariaDB")

    def _listening(self):
        if self.process.poll() is not None:
            raise AssertionError(f"mariadbd ended with status {self.process.returncode}")
        with socket.socket(socket.AF_UNIX) as s:
            return s.connect_ex(self.socket_path) == 0

    def sql(self, statements):
        subprocess.run(["mariadb", "--no-defaults", "-S", self.socket_path, "-u", "root", "-e", statements],
                       check=True, capture_output=True, timeout=60)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def write_config(site, socket_path):
    """wp-config.php for the copy (Debian's own reads /etc/wordpress): the database, keys of the
    test's own, and the address the request came to as the site's."""
    keys = "".join(f"define('{k}', 'pagewick-test-{k.lower()}');\n" for k in (
        "AUTH_KEY", "SECURE_AUTH_KEY", "LOGGED_IN_KEY", "NONCE_KEY", "AUTH_SALT", "SECURE_AUTH_SALT",
        "LOGGED_IN_SALT", "NONCE_SALT"))
    with open(os.path.join(site, "wp-config.php"), "w") as f:
        f.write("<?php\n"
                "define('DB_NAME', 'wordpress');\n"
                "define('DB_USER', 'wordpress');\n"
                f"define('DB_PASSWORD', '{PASSWORD}');\n"
                f"define('DB_HOST', 'localhost:{socket_path}');\n"
                "define('DB_CHARSET', 'utf8mb4');\n"
                "define('DB_COLLATE', '');\n"
                f"{keys}"
                "$table_prefix = 'wp_';\n"
                "define('WP_HOME', 'http://' . $_SERVER['HTTP_HOST']);\n"
                "define('WP_SITEURL', WP_HOME);\n"
                "define('DISABLE_WP_CRON', true);\n"
                "define('AUTOMATIC_UPDATER_DISABLED', true);\n"
                f"define('ABSPATH', '{site}/');\n"
                "require_once ABSPATH . 'wp-settings.php';\n")


class WordPressTest(ServedInABrowser, unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="pagewick-wordpress-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.port = free_port()
        os.makedirs(os.path.join(folder, "mariadb"))
        database = MariaDb(os.path.join(folder, "mariadb"))
        self.addCleanup(database.stop)
        database.sql(f"CREATE DATABASE wordpress; CREATE USER 'wordpress'@'localhost' IDENTIFIED BY '{PASSWORD}'; "
                     "GRANT ALL ON wordpress.* TO 'wordpress'@'localhost';")
        site = os.path.join(folder, "site")
        shutil.copytree(WORDPRESS, site, symlinks=True)
        write_config(site, database.socket_path)
        installer = os.path.join(folder, "install.php")
        with open(installer, "w") as f:
            f.write(INSTALLER)
        subprocess.run(["php", installer, site, f"127.0.0.1:{self.port}", PASSWORD], check=True,
                       capture_output=True, timeout=300)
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
