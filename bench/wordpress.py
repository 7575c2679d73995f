"""WordPress from Debian's package on a MariaDB server of the run's own, installed by WordPress's own wp_install():
its front page and its REST API's list of posts."""
import os
import shutil
import socket
import subprocess
import time

from .application import Application, Installed, run_php
from .cases import WP_CASES, WP_HOME, WP_REST
from .servers import Server

WORDPRESS = "/usr/share/wordpress"
MARIADBD = "/usr/sbin/mariadbd"
DATABASE, DATABASE_USER, PASSWORD = "wordpress", "wordpress", "pagewick-bench-password"
# PHP's extensions WordPress needs to reach MariaDB: php-mysql.
MYSQLI_CHECK = "exit(extension_loaded('mysqli') ? 0 : 1);"


def available():
    if not (os.path.isfile(os.path.join(WORDPRESS, "wp-settings.php")) and os.path.isfile(MARIADBD)
            and shutil.which("mariadb-install-db") and shutil.which("mariadb")):
        return False
    return subprocess.run(["php", "-r", MYSQLI_CHECK]).returncode == 0


class DatabaseServer(Server):
    """mariadbd on a socket in a folder of its own, no network; its root logs in without a password, which only
    this run's user can reach (the folder is the run's own)."""

    def __init__(self, folder):
        self.data = os.path.join(folder, "data")
        self.socket_path = os.path.join(folder, "mysqld.sock")
        user = ["--user=root"] if os.geteuid() == 0 else []
        super().__init__("MariaDB", [MARIADBD, "--no-defaults", f"--datadir={self.data}",
                                     f"--socket={self.socket_path}", "--skip-networking",
                                     f"--pid-file={os.path.join(folder, 'mysqld.pid')}", *user], folder, None)

    def create(self):
        user = ["--user=root"] if os.geteuid() == 0 else []
        done = subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={self.data}",
                               "--auth-root-authentication-method=normal", "--skip-test-db", *user],
                              capture_output=True, timeout=300)
        if done.returncode != 0:
            raise RuntimeError("mariadb-install-db failed:\n" + (done.stdout + done.stderr).decode(errors="replace"))

    def wait_ready(self, timeout=60.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"MariaDB ended at start with status {self.process.returncode}:\n"
                                   + self.log_tail())
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(self.socket_path)
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("MariaDB does not listen on its socket:\n" + self.log_tail())

    def sql(self, statements):
        done = subprocess.run(["mariadb", "--no-defaults", "-S", self.socket_path, "-u", "root", "-e", statements],
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError("MariaDB refused: " + done.stderr.decode(errors="replace"))


def config(site, socket_path):
    """wp-config.php for the copy: the database, fixed keys (a bench's own), and the address each request came to,
    so that every server's port is the site's own and no page redirects to another."""
    keys = "".join(f"define('{k}', 'pagewick-bench-{k.lower()}');\n" for k in (
        "AUTH_KEY", "SECURE_AUTH_KEY", "LOGGED_IN_KEY", "NONCE_KEY", "AUTH_SALT", "SECURE_AUTH_SALT",
        "LOGGED_IN_SALT", "NONCE_SALT"))
    return ("<?php\n"
            f"define('DB_NAME', '{DATABASE}');\n"
            f"define('DB_USER', '{DATABASE_USER}');\n"
            f"define('DB_PASSWORD', '{PASSWORD}');\n"
            f"define('DB_HOST', 'localhost:{socket_path}');\n"
            "define('DB_CHARSET', 'utf8mb4');\n"
            "define('DB_COLLATE', '');\n"
            f"{keys}"
            "$table_prefix = 'wp_';\n"
            "define('WP_HOME', 'http://' . ($_SERVER['HTTP_HOST'] ?? '127.0.0.1'));\n"
            "define('WP_SITEURL', WP_HOME);\n"
            # Scheduled work would run on whichever request came when it fell due, in each server's turn.
            "define('DISABLE_WP_CRON', true);\n"
            "define('AUTOMATIC_UPDATER_DISABLED', true);\n"
            f"define('ABSPATH', '{site}/');\n"
            "require_once ABSPATH . 'wp-settings.php';\n")


INSTALLER = """<?php
define('WP_INSTALLING', true);
$_SERVER['HTTP_HOST'] = '127.0.0.1';
require $argv[1] . '/wp-load.php';
// The new site's mail to its administrator: there is no mail here.
function wp_new_blog_notification($blog_title, $blog_url, $user_id, $password) {}
require_once ABSPATH . 'wp-admin/includes/upgrade.php';
$installed = wp_install('Pagewick', 'admin', 'admin@example.com', true, '', $argv[2]);
if (!isset($installed['user_id'])) {
    fwrite(STDERR, "wp_install gave no user\\n");
    exit(1);
}
"""


def install(work, pid_file):
    """A copy of the package's tree (Debian's own wp-config.php reads /etc/wordpress), its database created and
    WordPress installed in it."""
    database = DatabaseServer(os.path.join(work, "mariadb"))
    os.makedirs(database.cwd)
    database.create()
    database.start(pid_file)
    try:
        database.wait_ready()
        database.sql(f"CREATE DATABASE {DATABASE}; "
                     f"CREATE USER '{DATABASE_USER}'@'localhost' IDENTIFIED BY '{PASSWORD}'; "
                     f"GRANT ALL ON {DATABASE}.* TO '{DATABASE_USER}'@'localhost';")
        site = os.path.join(work, "site")
        shutil.copytree(WORDPRESS, site, symlinks=True)
        with open(os.path.join(site, "wp-config.php"), "w") as f:
            f.write(config(site, database.socket_path))
        installer = os.path.join(work, "install.php")
        with open(installer, "w") as f:
            f.write(INSTALLER)
        run_php(["php", installer, site, PASSWORD], "WordPress's installer")
        return Installed(site, helpers=(database,))
    except BaseException:
        database.stop()
        raise


APPLICATION = Application(
    name="WordPress", key="wordpress", available=available,
    missing="apt install wordpress mariadb-server php-mysql", install=install, cases=WP_CASES,
    checks=((WP_HOME, b"Hello world!"), (WP_REST, b'"slug":"hello-world"')))
