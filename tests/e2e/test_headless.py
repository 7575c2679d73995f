"""End to end without a display: the program serves with no window and ends on SIGTERM."""
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import free_port, headless_env, make_site, wait_for, write_settings  # noqa: E402

BUILD = os.environ["PAGEWICK_BUILD_DIR"]
PROGRAM = os.path.join(BUILD, "pagewick")


class HeadlessTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pagewick-headless-")
        self.port = free_port()
        write_settings(self.folder, f"{BUILD}/php/", f"{BUILD}/phpdoc/", self.port)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, env=None):
        return subprocess.Popen([PROGRAM], cwd=self.folder, env=env or headless_env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_serves_the_sample_site_and_ends_on_sigterm(self):
        program = self.start()
        try:
            def index():
                try:
                    connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                    connection.request("GET", "/index.php?name=headless")
                    response = connection.getresponse()
                    return response.status, response.read()
                except OSError:
                    return None
            status, body = wait_for(index, what="the sample site")
            self.assertEqual(status, 200)
            self.assertIn(b"hello, headless", body)
            program.send_signal(signal.SIGTERM)
            self.assertEqual(program.wait(10), 0)
        finally:
            if program.poll() is None:
                program.kill()
            program.communicate()

    def get(self, target, port=None):
        connection = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=10)
        connection.request("GET", target)
        response = connection.getresponse()
        return response.status, response.read()

    def serve_until(self, program, target, port=None):
        def answer():
            try:
                return self.get(target, port)
            except OSError:
                return None
        return wait_for(answer, what=target)

    def stop(self, program):
        program.send_signal(signal.SIGTERM)
        out, err = program.communicate(timeout=15)
        self.assertEqual(program.returncode, 0, err)
        return out, err

    def test_says_what_it_serves_then_each_log_line_in_order(self):
        program = self.start()
        try:
            self.assertEqual(self.serve_until(program, "/index.php?name=first")[0], 200)
            self.assertEqual(self.get("/logo.png")[0], 200)
            self.assertEqual(self.get("/index.php?name=second")[0], 200)
            # A login: its password never reaches the log, its other fields do.
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            connection.request("POST", "/index.php?next=home", body="user=me&password=hunter2&remember=1",
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
            self.assertEqual(self.get("/missing.php")[0], 404)
            # A body that tries to forge a line and drive the terminal arrives as text.
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            connection.request("POST", "/index.php", body='x=1\r\n"/php-cgi" "call.php" forged\x1b]0;t\x07\x1b[2J',
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
            # A multipart login with a file, a JSON login and a picture: readable, no secret,
            # no file's bytes.
            multipart = (b"--B\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\na\r\n"
                         b"--B\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nmultisecret\r\n"
                         b"--B\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"cv.pdf\"\r\n\r\n"
                         b"%PDF-SECRET-BYTES\r\n--B--\r\n")
            for body, kind in ((multipart, "multipart/form-data; boundary=B"),
                               (b'{"user":"a","password":"jsonsecret"}', "application/json"),
                               (b"\x89PNG\r\n\x1a\n", "image/png")):
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                connection.request("POST", "/index.php", body=body, headers={"Content-Type": kind})
                self.assertEqual(connection.getresponse().status, 200)
                connection.close()
        finally:
            out, err = self.stop(program)
        lines = out.splitlines()
        self.assertEqual(lines[0], f"Pagewick serves {BUILD}/phpdoc/ at http://localhost:{self.port}/ "
                                   f"with PHP {BUILD}/php/php-cgi" + ("; pages run as root" if os.geteuid() == 0 else ""))
        runs = [line for line in lines[1:] if "_GX_filepath=" in line]
        self.assertEqual(len(runs), 8, out)
        self.assertIn("name=first", runs[0])
        self.assertIn("name=second", runs[1])
        self.assertIn("user=me&password=[filtered]&remember=1&next=home", runs[2])
        self.assertNotIn("hunter2", out)
        # A request for a page that is not there is logged like any other.
        self.assertIn(f"_GX_filepath={BUILD}/phpdoc//missing.php&_GX_cmd=GET", runs[3])
        # One request, one line: its control characters escaped, none raw on the terminal.
        self.assertIn('x=1\\r\\n\\"/php-cgi\\" \\"call.php\\" forged\\x1b]0;t\\x07\\x1b[2J', runs[4])
        self.assertNotIn("\x1b", out)
        self.assertEqual(sum("forged" in line for line in lines), 1)
        self.assertIn('user=a&password=[filtered]&doc=[file \\"cv.pdf\\", 17 bytes]', runs[5])
        self.assertIn('{\\"user\\":\\"a\\",\\"password\\":\\"[filtered]\\"}', runs[6])
        self.assertIn("[8 bytes of image/png]", runs[7])
        for secret in ("multisecret", "jsonsecret", "PDF-SECRET"):
            self.assertNotIn(secret, out)
        self.assertEqual(err, "")

    def test_every_request_gets_a_line_as_php_s_prints_one(self):
        """A missing style sheet's 404, a plain file and a refusal show as a page does: one line
        each on standard output, with the time, the client, the status, the method and path
        (the query's secrets filtered), the time taken and the answer's bytes."""
        program = self.start()
        try:
            self.assertEqual(self.serve_until(program, "/index.php?name=first&token=abc123")[0], 200)
            self.assertEqual(self.get("/missing.css")[0], 404)
            self.assertEqual(self.get("/logo.png")[0], 200)
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            connection.request("HEAD", "/index.php")
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
                raw.sendall(b"GET /index.php HTTP/1.1\r\nHost: a b\r\n\r\n")
                self.assertTrue(raw.recv(100).startswith(b"HTTP/1.1 400"))
        finally:
            out, err = self.stop(program)
        lines = [line for line in out.splitlines()[1:] if "_GX_filepath=" not in line]
        pattern = re.compile(r"^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] 127\.0\.0\.1:(\d+) \[(\d{3})\]: "
                             r"(\S+) (\S+) - (\d+\.\d) ms, (\d+) bytes$")
        seen = []
        for line in lines:
            match = pattern.match(line)
            self.assertIsNotNone(match, line)
            seen.append((match.group(2), match.group(3), match.group(4), int(match.group(6))))
        logo = os.path.getsize(os.path.join(BUILD, "phpdoc", "logo.png"))
        self.assertEqual(seen[-5:][1:], [("404", "GET", "/missing.css", seen[-4][3]), ("200", "GET", "/logo.png", logo),
                                          ("200", "HEAD", "/index.php", 0), ("400", "GET", "/index.php", seen[-1][3])])
        self.assertEqual(seen[-5][:3], ("200", "GET", "/index.php?name=first&token=[filtered]"))
        self.assertNotIn("abc123", out)
        self.assertEqual(err, "")

    def test_start_up_checks_tell_what_is_wrong_and_it_serves_all_the_same(self):
        site = os.path.join(self.folder, "site")
        make_site(site, {"a.txt": "static"})
        cases = [
            ("no php-cgi", f"{self.folder}/nophp/", f"{site}/", self.port,
             f'there is no runnable php-cgi at "{self.folder}/nophp/php-cgi"'),
            ("php folder without its final /", f"{BUILD}/php", f"{site}/", self.port,
             'the PHP folder in settings.xml must end with "/"'),
            ("missing document root", f"{BUILD}/php/", f"{self.folder}/missing/", self.port,
             f'The document root "{self.folder}/missing/" is no folder'),
            ("a port that is no number", f"{BUILD}/php/", f"{site}/", "abc",
             'The port "abc" in settings.xml is no number; serving on port 8099 instead.'),
        ]
        for name, php, doc, port, message in cases:
            with self.subTest(name):
                write_settings(self.folder, php, doc, port)
                served_port = self.port if port == self.port else 8099
                program = self.start()
                try:
                    status, body = self.serve_until(program, "/a.txt" if "missing" not in doc else "/x.txt",
                                                    served_port)
                    self.assertEqual(status, 200 if "missing" not in doc else 404)
                finally:
                    out, err = self.stop(program)
                problems = err.splitlines()
                self.assertEqual(len(problems), 1, err)
                self.assertIn(message, problems[0])
                self.assertTrue(out.startswith("Pagewick serves "), out)

    def test_runs_from_a_folder_with_a_japanese_name_and_serves_japanese_names(self):
        # A copy of the program as a Japanese desktop unpacks it, started in an empty folder.
        home = os.path.join(self.folder, "ダウンロード", "pagewick")
        os.makedirs(os.path.join(home, "php"))
        shutil.copy2(PROGRAM, home)
        shutil.copy2(os.path.join(BUILD, "call.php"), home)
        os.symlink(os.path.realpath(os.path.join(BUILD, "php", "php-cgi")), os.path.join(home, "php", "php-cgi"))
        shutil.copytree(os.path.join(BUILD, "phpdoc"), os.path.join(home, "phpdoc"))
        work = os.path.join(self.folder, "作業")
        os.makedirs(work)
        environment = headless_env()

        def run():
            return subprocess.Popen([os.path.join(home, "pagewick")], cwd=work, env=environment,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        # The first start writes settings.xml; it loads again at the second.
        for start in ("first", "second"):
            program = run()
            try:
                status, body = self.serve_until(program, "/index.php?name=x", 8099)
                self.assertEqual(status, 200, start)
                self.assertIn(b"hello, x", body)
            finally:
                program.send_signal(signal.SIGTERM)
                out, err = program.communicate(timeout=15)
            self.assertEqual(program.returncode, 0, err.decode())
            self.assertIn(f"_GX_filepath={home}/phpdoc/".encode(), out)
        with open(os.path.join(work, "settings.xml"), "rb") as f:
            self.assertIn(f"<php>{home}/php/</php>".encode("cp932"), f.read())

        # A document root named in Japanese, written in Shift-JIS as settings.xml is.
        root = os.path.join(self.folder, "サイト")
        make_site(root, {"設定.php": "<?php echo 'ran ', basename(__FILE__);", "説明.txt": "テキスト"})
        with open(os.path.join(work, "settings.xml"), "wb") as f:
            f.write(f'<?xml version="1.0" encoding="SJIS"?>\n<settings><php>{BUILD}/php/</php>'
                    f'<doc>{root}/</doc><port>{self.port}</port></settings>\n'.encode("cp932"))
        program = run()
        try:
            status, body = self.serve_until(program, "/%E8%A8%AD%E5%AE%9A.php")
            self.assertEqual((status, body.strip()), (200, "ran 設定.php".encode()))
            self.assertEqual(self.get("/%E8%AA%AC%E6%98%8E.txt"), (200, "テキスト".encode()))
        finally:
            program.send_signal(signal.SIGTERM)
            out, err = program.communicate(timeout=15)
        # The log line reads as it should in a UTF-8 terminal.
        self.assertIn(f"_GX_filepath={root}//設定.php", out.decode("utf-8"))

    def own_php(self):
        """A PHP folder of this test's own, so that its php-cgi processes are told apart;
        returns it and a function listing those processes."""
        php = os.path.join(self.folder, "php")
        os.makedirs(php, exist_ok=True)
        if not os.path.exists(os.path.join(php, "php-cgi")):
            os.symlink(os.path.realpath(os.path.join(BUILD, "php", "php-cgi")), os.path.join(php, "php-cgi"))

        def ours():
            listing = subprocess.run(["pgrep", "-f", f"^{php}/php-cgi"], capture_output=True, text=True).stdout
            return [int(pid) for pid in listing.split()]
        return php, ours

    def test_nothing_is_left_when_it_ends_even_with_a_page_running_or_when_killed(self):
        """Neither php-cgi, nor a page that loops, nor a daemon a page started outlives the
        program, however it ends: a looping page once ran on after kill -9, and a daemon kept
        the program from ending."""
        php, ours = self.own_php()
        marker = os.path.join(self.folder, "daemon-marker")
        make_site(os.path.join(self.folder, "site"), {
            "hello.php": "<?php echo 'hi ', getmypid();",
            "slow.php": "<?php ignore_user_abort(true); set_time_limit(0); touch(__DIR__ . '/slow.started');"
                        " while (true) { usleep(20000); }",
            "daemon.php": "<?php exec('setsid sh -c \"while true; do sleep 1; done # " + marker +
                          "\" > /dev/null 2>&1 &'); echo 'started';",
        })
        write_settings(self.folder, f"{php}/", "site/", self.port)

        def daemons():
            listing = subprocess.run(["pgrep", "-f", marker], capture_output=True, text=True).stdout
            return [int(pid) for pid in listing.split()]

        # A runtime folder of this test's own, where the workers' socket folders are made.
        runtime = os.path.join(self.folder, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(headless_env(), XDG_RUNTIME_DIR=runtime)

        def socket_folders():
            return [name for name in os.listdir(runtime) if name.startswith("pagewick-php-")]

        for ending in ("normally", "with a page running", "killed outright"):
            with self.subTest(ending=ending):
                program = self.start(env)
                status, body = self.serve_until(program, "/hello.php")
                self.assertEqual(status, 200)
                # The worker that served the page waits for the next one.
                self.assertIn(int(body.split()[1]), ours())
                started = os.path.join(self.folder, "site", "slow.started")
                if os.path.exists(started):
                    os.remove(started)
                if ending != "normally":
                    threading.Thread(target=lambda: self._quietly(self.get, "/slow.php"), daemon=True).start()
                    self.assertEqual(self.get("/daemon.php"), (200, b"started"))
                    wait_for(daemons, timeout=10, what="the page's daemon to start")
                    wait_for(lambda: os.path.exists(started), timeout=10, what="the looping page to start")
                if ending == "killed outright":
                    program.kill()
                    program.communicate(timeout=15)
                else:
                    self.stop(program)
                wait_for(lambda: not ours(), timeout=5, what="every php-cgi to end")
                wait_for(lambda: not daemons(), timeout=5, what="the daemon a page started to end")
                if ending == "killed outright":
                    # Nobody could remove the sockets' folder; the next start does.
                    self.assertEqual(len(socket_folders()), 1)
                    program = self.start(env)
                    self.assertEqual(self.serve_until(program, "/hello.php")[0], 200)
                    self.assertEqual(len(socket_folders()), 1)
                    self.stop(program)
                self.assertEqual(socket_folders(), [])

    def test_a_page_running_at_sigterm_gets_its_answer_and_new_clients_are_refused(self):
        php, ours = self.own_php()
        site = os.path.join(self.folder, "site")
        started = os.path.join(self.folder, "started")
        saved = os.path.join(self.folder, "saved")
        make_site(site, {"hello.php": "<?php echo 'hi';",
                         "save.php": f"<?php touch('{started}'); sleep(2);"
                                     f"file_put_contents('{saved}', $_POST['item']); echo 'saved ', $_POST['item'];"})
        write_settings(self.folder, f"{php}/", "site/", self.port)
        program = self.start()
        try:
            self.assertEqual(self.serve_until(program, "/hello.php")[0], 200)
            answer = {}

            def post():
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
                connection.request("POST", "/save.php", body="item=7",
                                   headers={"Content-Type": "application/x-www-form-urlencoded"})
                response = connection.getresponse()
                answer["status"], answer["body"] = response.status, response.read()
            client = threading.Thread(target=post)
            client.start()
            wait_for(lambda: os.path.exists(started), what="the page to start")
            program.send_signal(signal.SIGTERM)
            # New clients are refused at once while the running page finishes.
            def refused():
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return False
                except OSError:
                    return True
            wait_for(refused, timeout=5, what="the port to refuse new clients")
            client.join(15)
            self.assertEqual(answer.get("status"), 200)
            self.assertEqual(answer.get("body"), b"saved 7")
            self.assertEqual(program.wait(15), 0)
            wait_for(lambda: not ours(), timeout=5, what="every php-cgi to end")
        finally:
            if program.poll() is None:
                program.kill()
            program.communicate()

    @staticmethod
    def _ended(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(") ", 1)[1].startswith("Z")
        except OSError:
            return True

    @staticmethod
    def _quietly(function, *args):
        try:
            function(*args)
        except OSError:
            pass

    def test_a_relative_document_root_lies_below_the_working_folder(self):
        # The checks and PHP both take "site/" below the folder settings.xml is in, not the
        # folder the program came from.
        make_site(os.path.join(self.folder, "site"), {"where.php": "<?php echo __FILE__, ' ', getcwd();",
                                                      "a.txt": "here"})
        write_settings(self.folder, f"{BUILD}/php/", "site/", self.port)
        program = self.start()
        try:
            status, body = self.serve_until(program, "/where.php")
            self.assertEqual(status, 200)
            site = os.path.join(self.folder, "site")
            self.assertEqual(body.decode(), f"{site}/where.php {site}")
            self.assertEqual(self.get("/a.txt"), (200, b"here"))
        finally:
            out, err = self.stop(program)
        self.assertEqual(err, "")
        self.assertTrue(out.startswith(f"Pagewick serves {self.folder}/site/ at "), out)

    def test_a_settings_error_quoting_japanese_reads_correctly(self):
        with open(os.path.join(self.folder, "settings.xml"), "wb") as f:
            f.write('<?xml version="1.0" encoding="SJIS"?>\n<settings><doc>設定フォルダ</dox></settings>\n'
                    .encode("cp932"))
        program = self.start()
        out, err = program.communicate(timeout=20)
        self.assertEqual(program.returncode, 1)
        self.assertIn('(line 2: "<settings><doc>設定フォルダ</dox></settings>")', err)

    def test_a_failed_start_ends_with_1_says_why_and_leaves_no_php_cgi(self):
        php, ours = self.own_php()
        write_settings(self.folder, f"{php}/", f"{BUILD}/phpdoc/", self.port)
        with socket.socket() as holder:
            holder.bind(("0.0.0.0", self.port))
            holder.listen()
            program = self.start()
            out, err = program.communicate(timeout=20)
        self.assertEqual(program.returncode, 1)
        self.assertIn(f"Could not bind socket. Address and port are already in use. (port {self.port})", err)
        # Which program holds the port, and what to do about it.
        self.assertRegex(err, rf"Port {self.port} is used by python3[.0-9]* \(pid {os.getpid()}\); another port can be "
                              r"set in settings\.xml\.")
        self.assertEqual(ours(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
