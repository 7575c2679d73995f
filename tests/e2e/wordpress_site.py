"""WordPress from Debian's package on a MariaDB server of its own, set up alike for the browser
test and the benchmark: a copy of the package's tree (Debian's own wp-config.php reads
/etc/wordpress) with a wp-config.php of its own, installed by WordPress's own wp_install()."""
import os
import shutil
import socket
import subprocess

from desktop import wait_for

WORDPRESS = "/usr/share/wordpress"
MARIADBD = "/usr/sbin/mariadbd"
DATABASE = "wordpress"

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


def available():
    """Whether WordPress, MariaDB's server and PHP's mysqli are installed."""
    if not (os.path.isfile(os.path.join(WORDPRESS, "wp-settings.php")) and os.path.isfile(MARIADBD)
            and shutil.which("mariadb-install-db") and shutil.which("mariadb")):
        return False
    return subprocess.run(["php", "-r", "exit(extension_loaded('mysqli') ? 0 : 1);"]).returncode == 0


def run(argv, what):
    """A command line of the set-up; its output is shown when it fails."""
    done = subprocess.run(argv, capture_output=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{what} failed with status {done.returncode}:\n"
                           + (done.stdout + done.stderr).decode(errors="replace")[-2000:])


class MariaDb:
    """mariadbd on a socket in `folder` (made here), without a network, in a session of its own;
    its root logs in without a password, which only this user can reach (the folder is the
    caller's own). `started` is given the server's process id, which leads its group."""

    def __init__(self, folder, started=None):
        os.makedirs(folder)
        self.socket_path = os.path.join(folder, "mysqld.sock")
        as_root = ["--user=root"] if os.geteuid() == 0 else []
        data = os.path.join(folder, "data")
        run(["mariadb-install-db", "--no-defaults", f"--datadir={data}", "--auth-root-authentication-method=normal",
             "--skip-test-db", *as_root], "mariadb-install-db")
        self.log_path = os.path.join(folder, "mysqld.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [MARIADBD, "--no-defaults", f"--datadir={data}", f"--socket={self.socket_path}", "--skip-networking",
                 f"--pid-file={os.path.join(folder, 'mysqld.pid')}", *as_root],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            if started:
                started(self.process.pid)
            wait_for(self._listening, timeout=60, what="MariaDB")
        except BaseException:
            self.stop()
            raise

    def _listening(self):
        if self.process.poll() is not None:
            with open(self.log_path, "rb") as f:
                tail = f.read()[-2000:].decode(errors="replace")
            raise RuntimeError(f"mariadbd ended with status {self.process.returncode}:\n{tail}")
        with socket.socket(socket.AF_UNIX) as s:
            return s.connect_ex(self.socket_path) == 0

    def sql(self, statements):
        run(["mariadb", "--no-defaults", "-S", self.socket_path, "-u", "root", "-e", statements], "MariaDB")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def config(site, socket_path, password):
    """wp-config.php for the copy: the database, keys of its own, and the address the request
    came to as the site's, so that a server on any port is the site's own."""
    keys = "".join(f"define('{k}', 'pagewick-{k.lower()}');\n" for k in (
        "AUTH_KEY", "SECURE_AUTH_KEY", "LOGGED_IN_KEY", "NONCE_KEY", "AUTH_SALT", "SECURE_AUTH_SALT",
        "LOGGED_IN_SALT", "NONCE_SALT"))
    return ("<?php\n"
            f"define('DB_NAME', '{DATABASE}');\n"
            f"define('DB_USER', '{DATABASE}');\n"
            f"define('DB_PASSWORD', '{password}');\n"
            f"define('DB_HOST', 'localhost:{socket_path}');\n"
            "define('DB_CHARSET', 'utf8mb4');\n"
            "define('DB_COLLATE', '');\n"
            f"{keys}"
            "$table_prefix = 'wp_';\n"
            "define('WP_HOME', 'http://' . $_SERVER['HTTP_HOST']);\n"
            "define('WP_SITEURL', WP_HOME);\n"
            # Scheduled work would run on whichever request came when it fell due.
            "define('DISABLE_WP_CRON', true);\n"
            "define('AUTOMATIC_UPDATER_DISABLED', true);\n"
            # wp-load.php has defined it already for a page; the installer's command line has not.
            f"if (!defined('ABSPATH')) define('ABSPATH', '{site}/');\n"
            "require_once ABSPATH . 'wp-settings.php';\n")


def install(folder, database, host, password):
    """WordPress in `folder`/site on `database` (a MariaDb), its administrator "admin" with
    `password`, as first installed at `host`; returns the site's folder."""
    database.sql(f"CREATE DATABASE {DATABASE}; CREATE USER '{DATABASE}'@'localhost' IDENTIFIED BY '{password}'; "
                 f"GRANT ALL ON {DATABASE}.* TO '{DATABASE}'@'localhost';")
    site = os.path.join(folder, "site")
    shutil.copytree(WORDPRESS, site, symlinks=True)
    with open(os.path.join(site, "wp-config.php"), "w") as f:
        f.write(config(site, database.socket_path, password))
    installer = os.path.join(folder, "install.php")
    with open(installer, "w") as f:
        f.write(INSTALLER)
    run(["php", installer, site, host, password], "WordPress's installer")
    return site
