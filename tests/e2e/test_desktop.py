"""End to end: the built program under a real X server with a tray host."""
import http.client
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, free_port, make_site, wait_for, write_settings  # noqa: E402

BUILD = os.environ["PAGEWICK_BUILD_DIR"]
ARTIFACTS = os.path.join(BUILD, "artifacts")
PROGRAM = os.path.join(BUILD, "pagewick")

PAGES = {
    "a.txt": "static",
    "hello.php": "<?php echo 'hello ', $_GET['who'] ?? 'nobody';",
    "slow.php": "<?php sleep(30); echo 'late';",
    # A form being saved when the program is told to end: its answer must still arrive.
    "save.php": "<?php touch(__DIR__ . '/save.started'); usleep(1500000); echo 'saved';",
    # Streams for a few seconds and leaves a file when it has run to its end.
    "stream.php": """<?php
while (ob_get_level()) ob_end_flush();
for ($i = 0; $i < 30; $i++) { echo "line $i\\n"; flush(); usleep(100000); }
file_put_contents(__DIR__ . '/stream.done', 'done');
""",
}


def request(port, target, timeout=20):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", target)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class DesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(ARTIFACTS)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pagewick-e2e-")
        self.root = os.path.join(self.folder, "root")
        make_site(self.root, PAGES)
        self.port = free_port()
        write_settings(self.folder, f"{BUILD}/php/", f"{self.root}/", self.port)
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            if program.poll() is None:
                program.kill()
                program.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_program(self, stderr=subprocess.DEVNULL):
        program = subprocess.Popen([PROGRAM], cwd=self.folder, env=self.desktop.env,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        self.programs.append(program)
        return program

    def wait_until_serving(self, port=None):
        port = port or self.port

        def answers():
            try:
                return request(port, "/hello.php", timeout=2)[0] == 200
            except OSError:
                return False
        wait_for(answers, what=f"the server on port {port}")

    def own_tray_icon(self, program):
        mine = set(self.desktop.windows_of(program.pid))
        return [w for w, _ in self.desktop.tray_icons() if w in mine]

    def open_menu(self, program):
        icon = wait_for(lambda: self.own_tray_icon(program), what="the tray icon")[0]
        before = set(self.desktop.windows_of(program.pid))
        self.desktop.click(icon, 10, 10, button=3)

        def menu():
            for w in self.desktop.windows_of(program.pid):
                if self.desktop.is_viewable(w) and self.desktop.geometry(w)[3] > 60 and w != icon:
                    x, y, width, height = self.desktop.geometry(w)
                    if width < 300:
                        return w
            return None
        return wait_for(menu, what="the tray menu")

    def choose(self, menu, index):
        # Items are 22 pixels high; a separator stands between "設定" and "終了".
        y = [10, 32, 54, 78][index]
        self.desktop.click(menu, 30, y)

    def shown_window(self, program, name):
        for w in self.desktop.windows_of(program.pid):
            if self.desktop.is_viewable(w) and self.desktop.name(w) == name:
                return w
        return None

    def log_window(self, program):
        for w in self.desktop.windows_of(program.pid):
            if self.desktop.name(w) == "Pagewick" and self.desktop.geometry(w)[2:] == (350, 283):
                return w
        return None

    def test_tray_menu_log_window_and_exit_while_a_page_runs(self):
        program = self.start_program()
        self.wait_until_serving()
        self.assertEqual(len(self.own_tray_icon(program)), 1)
        window = self.log_window(program)
        self.assertIsNotNone(window)
        self.assertFalse(self.desktop.is_viewable(window), "the log window is shown at start")

        self.assertEqual(request(self.port, "/hello.php?who=tester"), (200, b"hello tester"))
        menu = self.open_menu(program)
        self.desktop.screenshot("tray-menu.png")
        self.choose(menu, 0)  # 表示
        wait_for(lambda: self.desktop.is_viewable(window), what="the log window")
        time.sleep(0.3)
        self.desktop.screenshot("log-window.png")

        # A page that runs for 30 s and one that saves for 1.5 s, then "終了": the program ends
        # within its 5 s and with 0, and the saving page's answer still arrives.
        slow = threading.Thread(target=lambda: self._ignore_errors(request, self.port, "/slow.php", 40), daemon=True)
        slow.start()
        saved = {}
        saving = threading.Thread(target=lambda: saved.update(answer=request(self.port, "/save.php")), daemon=True)
        saving.start()
        wait_for(lambda: os.path.exists(os.path.join(self.root, "save.started")), what="the saving page to start")
        menu = self.open_menu(program)
        self.choose(menu, 3)  # 終了
        started = time.monotonic()
        self.assertEqual(program.wait(10), 0)
        self.assertLess(time.monotonic() - started, 6.5)
        self.assertEqual(self.own_tray_icon(program), [])
        saving.join(10)
        self.assertEqual(saved.get("answer"), (200, b"saved"))

    def test_a_client_is_answered_at_once_while_a_huge_post_is_logged(self):
        # The log window is hidden; a 1 MiB form goes into a log line, which the window shows
        # cut short and in its own time: no request waits for it.
        program = self.start_program()
        self.wait_until_serving()
        big = "field=" + "x" * (1 << 20)

        def post():
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                connection.request("POST", "/hello.php", body=big,
                                   headers={"Content-Type": "application/x-www-form-urlencoded"})
                connection.getresponse().read()
            finally:
                connection.close()
        posting = threading.Thread(target=post)
        posting.start()
        time.sleep(1)
        asked = time.monotonic()
        self.assertEqual(request(self.port, "/a.txt"), (200, b"static"))
        answered = time.monotonic() - asked
        print(f"\n[huge POST logged] a plain file answered after {answered * 1000:.0f} ms", flush=True)
        # Not a measure of speed: a window that laid out such a line took minutes.
        self.assertLess(answered, 1.0)
        posting.join(60)
        program.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(10), 0)

    def test_escape_held_while_a_page_streams_ends_that_request(self):
        program = self.start_program()
        self.wait_until_serving()
        self.desktop.key("keydown", "Escape")
        try:
            status, _ = request(self.port, "/stream.php")
        finally:
            self.desktop.key("keyup", "Escape")
        self.assertEqual(status, 500)
        # The answer came at once, while the page still ran; the page runs on to its end.
        self.assertFalse(os.path.exists(os.path.join(self.root, "stream.done")), "the answer waited for the page")
        wait_for(lambda: os.path.exists(os.path.join(self.root, "stream.done")), timeout=20,
                 what="the abandoned page to run to its end")
        with open(os.path.join(self.root, "stream.done")) as f:
            self.assertEqual(f.read(), "done")
        # Without the key the same page is served again.
        self.assertEqual(request(self.port, "/hello.php")[0], 200)
        program.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(10), 0)

    def test_a_second_copy_on_the_same_port_reports_the_bind_error(self):
        first = self.start_program()
        self.wait_until_serving()
        second = self.start_program(stderr=subprocess.PIPE)

        def error_box():
            for w in self.desktop.windows_of(second.pid):
                if self.desktop.is_viewable(w) and self.desktop.name(w) == "pagewick":
                    return w
            return None
        wait_for(error_box, what="the error box")
        time.sleep(0.3)
        self.desktop.screenshot("bind-error.png")
        self.assertEqual(self.own_tray_icon(second), [])
        self.assertEqual(len(self.own_tray_icon(first)), 1)
        # The error box is open; SIGTERM still ends the second copy in order.
        second.send_signal(signal.SIGTERM)
        self.assertEqual(second.wait(10), 0)
        # Standard error adds which program holds the port and what to do about it.
        told = second.stderr.read().decode()
        second.stderr.close()
        self.assertIn(f"Port {self.port} is used by pagewick (pid {first.pid}); another port can be set in "
                      "the settings dialog (設定).", told)
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(10), 0)

    def test_settings_dialog_saves_for_the_next_start(self):
        program = self.start_program()
        self.wait_until_serving()
        menu = self.open_menu(program)
        self.choose(menu, 2)  # 設定
        dialog = wait_for(lambda: self.shown_window(program, "設定"), what="the settings dialog")
        self.assertEqual(self.desktop.geometry(dialog), (246, 134, 352, 159))
        # What a window manager and a task bar read: on top, not resizable, not transient
        # (so that it has a task bar entry).
        properties = self.desktop.run(["xprop", "-id", str(dialog), "_NET_WM_STATE", "WM_NORMAL_HINTS",
                                       "WM_TRANSIENT_FOR"]).stdout
        self.assertIn("_NET_WM_STATE_ABOVE", properties)
        self.assertIn("program specified minimum size: 352 by 159", properties)
        self.assertIn("program specified maximum size: 352 by 159", properties)
        self.assertIn("WM_TRANSIENT_FOR:  not found", properties)
        time.sleep(0.3)  # painted
        self.desktop.screenshot("settings-dialog.png")

        # Over the port the dialog read from the file, a new one; then OK.
        new_port = free_port()
        self.desktop.click(dialog, 100, 114)  # E_Port
        self.desktop.key("key", "ctrl+a")
        self.desktop.type(str(new_port))
        self.desktop.click(dialog, 109, 140)  # B_OK
        message = wait_for(lambda: self.shown_window(program, "pagewick"), what="the restart message")
        # A key pressed before the box has the focus would go to the dialog behind it.
        wait_for(lambda: self.desktop.has_focus(message), what="the restart message to take the focus")
        time.sleep(0.3)  # painted
        self.desktop.screenshot("settings-restart-message.png")
        self.desktop.key("key", "Return")  # its OK button has the focus
        wait_for(lambda: not self.desktop.is_viewable(message), what="the restart message to close")
        wait_for(lambda: not self.desktop.is_viewable(dialog), what="the dialog to close")

        with open(os.path.join(self.folder, "settings.xml"), encoding="ascii") as f:
            self.assertEqual(f.read(), f'<?xml version="1.0" encoding="SJIS"?>\n<settings><php>{BUILD}/php/</php>'
                                       f'<doc>{self.root}/</doc><port>{new_port}</port></settings>\n')

        # The running server keeps the port it started with.
        self.assertEqual(request(self.port, "/hello.php")[0], 200)
        with self.assertRaises(ConnectionRefusedError):
            request(new_port, "/hello.php", timeout=2)

        # Started again, the program serves on the new port only.
        self.choose(self.open_menu(program), 3)  # 終了
        self.assertEqual(program.wait(10), 0)
        program = self.start_program()
        self.wait_until_serving(new_port)
        with self.assertRaises(ConnectionRefusedError):
            request(self.port, "/hello.php", timeout=2)
        program.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(10), 0)

    def test_a_missing_php_cgi_is_told_in_a_tray_notification(self):
        write_settings(self.folder, f"{self.folder}/nophp/", f"{self.root}/", self.port)
        program = self.start_program()
        wait_for(lambda: self._status(request, self.port, "/a.txt") == 200, what="the server")
        icon = wait_for(lambda: self.own_tray_icon(program), what="the tray icon")[0]

        def balloon():
            for w in self.desktop.windows_of(program.pid):
                if w != icon and self.desktop.is_viewable(w) and self.desktop.geometry(w)[2] > 150 \
                        and self.desktop.geometry(w)[2:] != (350, 283):
                    return w
            return None
        wait_for(balloon, what="the notification")
        time.sleep(0.5)  # painted
        self.desktop.screenshot("tray-notification.png")
        # The program serves all the same.
        self.assertEqual(request(self.port, "/a.txt"), (200, b"static"))
        program.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(10), 0)

    @staticmethod
    def _status(function, *args):
        try:
            return function(*args)[0]
        except OSError:
            return None

    @staticmethod
    def _ignore_errors(function, *args):
        try:
            function(*args)
        except OSError:
            pass


class NoNotificationAreaTest(unittest.TestCase):
    """As on GNOME, Debian's default desktop, without an extension: no tray host at all."""

    def setUp(self):
        self.desktop = Desktop(os.path.join(ARTIFACTS, "no-tray"), tray=False)
        self.folder = tempfile.mkdtemp(prefix="pagewick-e2e-")
        make_site(os.path.join(self.folder, "root"), PAGES)
        self.port = free_port()
        write_settings(self.folder, f"{BUILD}/php/", f"{self.folder}/root/", self.port)
        self.program = subprocess.Popen([PROGRAM], cwd=self.folder, env=self.desktop.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        if self.program.poll() is None:
            self.program.kill()
        self.program.wait()
        self.desktop.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_log_window_stays_reachable_and_its_title_bar_ends_the_program(self):
        def shown_log_window():
            for w in self.desktop.windows_of(self.program.pid):
                if self.desktop.is_viewable(w) and self.desktop.geometry(w)[2:] == (350, 283):
                    return w
            return None
        window = wait_for(shown_log_window, what="the log window, shown at start without a tray")
        self.assertEqual(request(self.port, "/hello.php?who=gnome"), (200, b"hello gnome"))
        # "閉じる" (the right-hand button of the panel at the bottom) leaves the window where the
        # task bar reaches it: it is never withdrawn, as a hidden window would be.
        self.desktop.click(window, 220, 270)
        self.assertEqual(request(self.port, "/hello.php?who=again"), (200, b"hello again"))
        time.sleep(0.3)
        self.desktop.screenshot("after-close-button.png")
        self.assertTrue(self.desktop.is_viewable(window), "the log window was hidden out of reach")
        self.assertIsNone(self.program.poll())
        # The title bar's close ends the program, in order.
        self.desktop.close_window(window)
        self.assertEqual(self.program.wait(10), 0)

    def test_the_windows_menu_reaches_the_settings_and_a_tray_that_comes_later_gets_the_icon(self):
        """Without a notification area the log window's right-click menu carries 設定 and 終了
        (a taken port tells the user to change it in 設定); a tray host that starts after the
        program, as at login, gets its icon."""
        def shown_log_window():
            for w in self.desktop.windows_of(self.program.pid):
                if self.desktop.is_viewable(w) and self.desktop.geometry(w)[2:] == (350, 283):
                    return w
            return None
        window = wait_for(shown_log_window, what="the log window, shown at start without a tray")
        self.assertEqual(request(self.port, "/hello.php?who=gnome"), (200, b"hello gnome"))
        # Right-click the panel beside its buttons: the window's own menu.
        self.desktop.click(window, 30, 270, button=3)

        def menu():
            for w in self.desktop.windows_of(self.program.pid):
                if w != window and self.desktop.is_viewable(w):
                    x, y, width, height = self.desktop.geometry(w)
                    if 30 < height < 120 and width < 300:
                        return w
            return None
        shown = wait_for(menu, what="the window's right-click menu")
        time.sleep(0.3)  # painted
        self.desktop.screenshot("window-menu.png")
        self.desktop.click(shown, 30, 10)  # 設定
        dialog = wait_for(lambda: next((w for w in self.desktop.windows_of(self.program.pid)
                                        if self.desktop.is_viewable(w) and self.desktop.name(w) == "設定"), None),
                          what="the settings dialog")
        new_port = free_port()
        self.desktop.click(dialog, 100, 114)  # E_Port
        self.desktop.key("key", "ctrl+a")
        self.desktop.type(str(new_port))
        self.desktop.click(dialog, 109, 140)  # B_OK
        message = wait_for(lambda: next((w for w in self.desktop.windows_of(self.program.pid)
                                         if self.desktop.is_viewable(w) and self.desktop.name(w) == "pagewick"), None),
                           what="the restart message")
        wait_for(lambda: self.desktop.has_focus(message), what="the restart message to take the focus")
        self.desktop.key("key", "Return")
        wait_for(lambda: not self.desktop.is_viewable(dialog), what="the dialog to close")
        with open(os.path.join(self.folder, "settings.xml"), encoding="ascii") as f:
            self.assertIn(f"<port>{new_port}</port>", f.read())

        # A tray host comes: the icon appears in it.
        self.desktop.start_tray()
        wait_for(lambda: [w for w, _ in self.desktop.tray_icons() if w in set(self.desktop.windows_of(self.program.pid))],
                 what="the icon in the tray that came later")
        time.sleep(0.3)
        self.desktop.screenshot("late-tray.png")
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.program.wait(10), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
