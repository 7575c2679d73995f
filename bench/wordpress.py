"""WordPress from Debian's package on a MariaDB server of the run's own, set up as the browser test sets it up
(tests/e2e/wordpress_site.py): its front page and its REST API's list of posts."""
import os
import sys

from .application import Application, Installed
from .cases import WP_CASES, WP_HOME, WP_REST

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
import wordpress_site  # noqa: E402

PASSWORD = "pagewick-bench-password"


def install(work, pid_file):
    def record(pid):
        # mariadbd leads a group of its own: bench/run ends it should Python be killed outright.
        with open(pid_file, "a") as f:
            f.write(f"{pid}\n")

    database = wordpress_site.MariaDb(os.path.join(work, "mariadb"), started=record)
    try:
        # The site's address is each request's own (wp-config.php): any server's port serves it.
        site = wordpress_site.install(work, database, "127.0.0.1", PASSWORD)
    except BaseException:
        database.stop()
        raise
    return Installed(site, helpers=(database,))


APPLICATION = Application(
    name="WordPress", key="wordpress", available=wordpress_site.available,
    missing="apt install wordpress mariadb-server php-mysql", install=install, cases=WP_CASES,
    checks=((WP_HOME, b"Hello world!"), (WP_REST, b'"slug":"hello-world"')))
