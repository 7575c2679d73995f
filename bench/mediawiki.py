"""MediaWiki from Debian's package on SQLite, installed by its own installer: its front page and an API call."""
import os

from .application import Application, Installed, run_php
from .cases import MW_API, MW_CASES, MW_PAGE

MEDIAWIKI = "/usr/share/mediawiki"


def available():
    return os.path.isfile(os.path.join(MEDIAWIKI, "maintenance", "install.php"))


def install(work, _pid_file):
    """A wiki of its own below work, by MediaWiki's own installer; the package's tree is shared read-only."""
    wiki = os.path.join(work, "wiki")
    os.makedirs(os.path.join(wiki, "db"))
    run_php(["php", f"{MEDIAWIKI}/maintenance/install.php", "--confpath", wiki, "--dbtype", "sqlite",
             "--dbpath", os.path.join(wiki, "db"), "--server", "http://127.0.0.1", "--scriptpath", "",
             "--lang", "en", "--pass", "pagewick-bench-password", "Pagewick", "Admin"], "MediaWiki's installer")
    with open(os.path.join(wiki, "LocalSettings.php"), "a") as f:
        f.write(f'$wgCacheDirectory = "{wiki}/cache";\n')
    # The package's tree reads its settings from /etc; this wiki's are named before it starts.
    return Installed(MEDIAWIKI, f"define('MW_CONFIG_FILE', '{wiki}/LocalSettings.php');\n")


APPLICATION = Application(
    name="MediaWiki", key="mediawiki", available=available, missing="apt install mediawiki", install=install,
    cases=MW_CASES, checks=((MW_PAGE, b"Main Page"), (MW_API, b'"sitename":"Pagewick"')))
