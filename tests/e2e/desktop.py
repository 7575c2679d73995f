"""A real X server with a notification area, for end-to-end tests of the desktop program.

Starts Xvfb (with -noreset, so that a key pressed by a separate xdotool is not lost) and
trayer as the tray host, and offers the few window lookups and clicks the tests need.
"""
import ctypes
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def headless_env():
    """The environment of a machine without a display: the program serves with no window."""
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(key, None)
    return env


def write_settings(folder, php, doc, port):
    """A settings.xml in `folder`, as the program reads it at start."""
    with open(os.path.join(folder, "settings.xml"), "w") as f:
        f.write(f'<?xml version="1.0" encoding="SJIS"?>\n<settings><php>{php}</php>'
                f'<doc>{doc}</doc><port>{port}</port></settings>\n')


def make_site(root, pages):
    """A document root holding `pages` (file name to text)."""
    os.makedirs(root, exist_ok=True)
    for name, text in pages.items():
        with open(os.path.join(root, name), "w") as f:
            f.write(text)


# A bound far above what anything takes, for a sanitizer build on a busy machine too: never a
# speed check.
def wait_for(predicate, timeout=30.0, step=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


class Desktop:
    def __init__(self, artifacts, tray=True):
        self.artifacts = artifacts
        os.makedirs(artifacts, exist_ok=True)
        self.processes = []
        for number in range(90, 140):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        self.display = f":{number}"
        self.env = dict(headless_env(), DISPLAY=self.display)
        self.env.setdefault("XDG_RUNTIME_DIR", tempfile.mkdtemp(prefix="pagewick-xdg-"))
        try:
            self._start(["Xvfb", self.display, "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"])
            wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), what="Xvfb")
            wait_for(lambda: self.run(["xdpyinfo"], check=False).returncode == 0, what="the X server")
            if tray:
                self.start_tray()
        except BaseException:
            # No caller gets a Desktop to close, so what started here ends here.
            self.close()
            raise

    def start_tray(self):
        """A tray host at the top right, as a desktop's notification area."""
        self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                     "120", "--height", "32"])
        wait_for(lambda: self.window_lines(r'"panel": \("panel" "trayer"\)'), what="trayer")

    def _start(self, argv):
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()

    def run(self, argv, check=True):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=check)

    def window_tree(self):
        """The whole window tree as xwininfo prints it.

        xwininfo walks the tree one request at a time, so a window that ends during the walk (a
        notification's bubble, a menu closing) makes it fail with BadWindow. That is a race with the
        program, not a fault: walk again, and fail only if the tree never reads whole."""
        errors = []

        def whole_tree():
            result = self.run(["xwininfo", "-root", "-tree"], check=False)
            if result.returncode != 0:
                errors.append(result.stderr.strip())
                return None
            return result.stdout
        try:
            return wait_for(whole_tree, timeout=10.0, step=0.05, what="a whole read of the window tree")
        except AssertionError as error:
            raise AssertionError(f"{error}; xwininfo said: {errors[-1] if errors else ''}") from None

    def window_lines(self, pattern):
        return [line for line in self.window_tree().splitlines() if re.search(pattern, line)]

    def windows_of(self, pid):
        result = self.run(["xdotool", "search", "--pid", str(pid)], check=False)
        return [int(w) for w in result.stdout.split()]

    def geometry(self, window):
        info = self.run(["xwininfo", "-id", str(window)]).stdout
        values = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def has_focus(self, window):
        """Whether keys typed now reach `window`."""
        return self.run(["xdotool", "getwindowfocus"], check=False).stdout.strip() == str(window)

    def is_viewable(self, window):
        return "IsViewable" in self.run(["xwininfo", "-id", str(window)], check=False).stdout

    def name(self, window):
        return self.run(["xdotool", "getwindowname", str(window)], check=False).stdout.strip()

    def tray_icons(self):
        """Windows embedded in the tray host's panel."""
        tree = self.window_tree().splitlines()
        icons, inside = [], None
        for line in tree:
            depth = len(line) - len(line.lstrip())
            if '"panel": ("panel" "trayer")' in line:
                inside = depth
                continue
            if inside is not None:
                if depth <= inside:
                    inside = None
                    continue
                match = re.match(r"\s+(0x[0-9a-f]+) \"(.*?)\"", line)
                if match:
                    icons.append((int(match.group(1), 16), match.group(2)))
        return icons

    def click(self, window, x, y, button=1):
        self.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", str(button)])

    def key(self, action, key):
        self.run(["xdotool", action, key])

    def type(self, text):
        """Types into the window that has the keyboard focus."""
        self.run(["xdotool", "type", "--delay", "20", text])

    def close_window(self, window):
        """Asks a window to close, as the close button of its title bar does: the
        WM_DELETE_WINDOW message, sent through Xlib since no window manager runs here."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError(f"cannot open {self.display}")
        try:
            event = Event()
            event.client.type = 33  # ClientMessage
            event.client.window = window
            event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.client.format = 32
            event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def screenshot(self, name):
        path = os.path.join(self.artifacts, name)
        self.run(["import", "-window", "root", path])
        return path
