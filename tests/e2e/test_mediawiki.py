"""End to end in headless Chromium: MediaWiki from Debian's packages, on an SQLite database,
served from its own folder as it is installed. It uses its URLs as any PHP server allows:
readable URLs (/wiki/Main_Page) that no file names, PATH_INFO (/index.php/Page) and its REST
API (rest.php/v1/...), which a browser calls with PUT."""
import os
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
MEDIAWIKI = "/usr/share/mediawiki"


class MediaWikiTest(ServedInABrowser, unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pagewick-mediawiki-")
        self.port = free_port()
        wiki = os.path.join(self.folder, "wiki")
        os.makedirs(os.path.join(wiki, "db"))
        subprocess.run(["php", f"{MEDIAWIKI}/maintenance/install.php", "--confpath", wiki, "--dbtype", "sqlite",
                        "--dbpath", os.path.join(wiki, "db"), "--server", f"http://127.0.0.1:{self.port}",
                        "--scriptpath", "", "--lang", "en", "--pass", "pagewick-test-password", "Pagewick", "Admin"],
                       check=True, capture_output=True, timeout=300)
        with open(os.path.join(wiki, "LocalSettings.php"), "a") as f:
            # Readable URLs: no file is named /wiki/..., so the root's index.php runs them.
            f.write(f'$wgArticlePath = "/wiki/$1";\n$wgCacheDirectory = "{wiki}/cache";\n')
            # The REST API takes an anonymous edit from a page of the wiki's own origin.
            f.write(f'$wgCrossSiteAJAXdomains = ["127.0.0.1:{self.port}"];\n')
        # MediaWiki reads its settings from the folder it is installed in (a link into /etc);
        # a PHP folder of this test's own points it at the test's settings instead, so that
        # nothing of the system is changed.
        php = os.path.join(self.folder, "php")
        os.makedirs(php)
        os.symlink(os.path.realpath(os.path.join(BUILD, "php", "php-cgi")), os.path.join(php, "php-cgi"))
        with open(os.path.join(php, "prepend.php"), "w") as f:
            f.write(f"<?php define('MW_CONFIG_FILE', '{wiki}/LocalSettings.php');\n")
        with open(os.path.join(php, "php.ini"), "w") as f:
            f.write(f"auto_prepend_file = {php}/prepend.php\n")
        write_settings(self.folder, f"{php}/", f"{MEDIAWIKI}/", self.port)
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.start_serving(PROGRAM, self.folder)

    def tearDown(self):
        self.stop_serving()

    def test_front_page_readable_urls_path_info_and_a_rest_put(self):
        base = f"http://127.0.0.1:{self.port}"
        wait_for(lambda: self.served(base + "/load.php"), timeout=20, what="Pagewick")
        # The front page at "/", where MediaWiki sends the browser on to its readable URL.
        self.browser.open(base + "/")
        self.browser.wait_for_script(
            "return location.pathname === '/wiki/Main_Page' && "
            "document.querySelector('#firstHeading')?.innerText === 'Main Page'", what="the main page")
        # Its skin's style sheet comes from load.php and applies.
        self.browser.wait_for_script(
            "return getComputedStyle(document.querySelector('#mw-panel') || document.body).position !== '' && "
            "[...document.styleSheets].some(s => s.href && s.href.includes('load.php'))", what="the skin")

        # A REST call from the page with PUT: creates a page as an anonymous editor.
        self.browser.script(
            "window.putResult = null;"
            "fetch('/rest.php/v1/page/Pagewick_test', {method: 'PUT', headers: {'Content-Type': 'application/json'},"
            " body: JSON.stringify({source: 'Served by Pagewick through a REST PUT.', comment: 'test', token: '+\\\\'})})"
            ".then(r => r.json().then(j => window.putResult = [r.status, j.key || JSON.stringify(j)]))"
            ".catch(e => window.putResult = [0, String(e)]);")
        status, key = self.browser.wait_for_script("return window.putResult", what="the REST PUT")
        self.assertIn(status, (200, 201), key)
        self.assertEqual(key, "Pagewick_test")

        # The new page through PATH_INFO, and through its readable URL.
        for path in ("/index.php/Pagewick_test", "/wiki/Pagewick_test"):
            self.browser.open(base + path)
            self.browser.wait_for_script(
                "return document.querySelector('#firstHeading')?.innerText === 'Pagewick test' && "
                "document.body.innerText.includes('Served by Pagewick through a REST PUT.')", what=path)
        self.browser.screenshot(os.path.join(ARTIFACTS, "browser-mediawiki.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
