"""scripts/run as a new user meets it: started through sudo by an ordinary user, Pagewick serves
as that user, never as root; started by root itself, it serves and says so on its start line."""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from desktop import free_port, headless_env, make_site, wait_for, write_settings  # noqa: E402

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ["PAGEWICK_BUILD_DIR"]
USER = "pagewick-run-test"


@unittest.skipUnless(os.geteuid() == 0, "needs root, to make a user and to be sudo's caller")
@unittest.skipUnless(os.path.realpath(BUILD) == os.path.join(REPO, "build"), "scripts/run builds in build/")
class RunScriptTest(unittest.TestCase):
    def setUp(self):
        if subprocess.run(["id", USER], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/bin/false", USER],
                           check=True)
        self.user = pwd.getpwnam(USER)
        self.folder = tempfile.mkdtemp(prefix="pagewick-run-")
        os.chmod(self.folder, 0o755)
        make_site(os.path.join(self.folder, "site"), {"who.php": "<?php echo posix_geteuid();"})
        self.port = free_port()
        write_settings(self.folder, f"{BUILD}/php/", f"{self.folder}/site/", self.port)
        os.chown(self.folder, self.user.pw_uid, self.user.pw_gid)
        os.chown(os.path.join(self.folder, "settings.xml"), self.user.pw_uid, self.user.pw_gid)
        self.program = None

    def tearDown(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.communicate()
        shutil.rmtree(self.folder, ignore_errors=True)
        subprocess.run(["userdel", USER], capture_output=True)

    def run_script(self, env):
        self.program = subprocess.Popen([os.path.join(REPO, "scripts", "run")], cwd=self.folder, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def who():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/who.php", timeout=5) as answer:
                    return answer.read().decode()
            except OSError:
                return None
        uid = wait_for(who, timeout=300, what="scripts/run to serve")
        self.program.send_signal(signal.SIGTERM)
        out, _ = self.program.communicate(timeout=30)
        return int(uid), out.splitlines()

    def test_through_sudo_it_serves_as_the_user_who_called_sudo(self):
        uid, lines = self.run_script(dict(headless_env(), SUDO_USER=USER))
        self.assertEqual(uid, self.user.pw_uid)
        serving = [line for line in lines if line.startswith("Pagewick serves")]
        self.assertEqual(len(serving), 1, lines)
        self.assertNotIn("root", serving[0])

    def test_started_by_root_it_serves_and_says_pages_run_as_root(self):
        env = headless_env()
        env.pop("SUDO_USER", None)
        uid, lines = self.run_script(env)
        self.assertEqual(uid, 0)
        self.assertTrue(any(line.startswith("Pagewick serves") and line.endswith("; pages run as root")
                            for line in lines), lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
