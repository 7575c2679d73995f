"""Takes the README's pictures of the tray menu, the log window and the settings dialog.

Runs the built program on its default settings under Xvfb with trayer, and writes cropped
PNG files to docs/images. Usage: screenshots.py BUILD_DIR OUTPUT_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, free_port, wait_for, write_settings  # noqa: E402


def main(build, output):
    os.makedirs(output, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="pagewick-screenshots-")
    port = free_port()
    write_settings(folder, f"{build}/php/", f"{build}/phpdoc/", port)
    desktop = Desktop(os.path.join(folder, "shots"))
    program = subprocess.Popen([os.path.join(build, "pagewick")], cwd=folder, env=desktop.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def page(target):
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{target}", timeout=5) as r:
                return r.read()
        wait_for(lambda: _quietly(page, "/index.php"), what="the server")
        page("/index.php?name=Pagewick")

        def crop(name, x, y, width, height):
            shot = desktop.screenshot("screen.png")
            subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                            os.path.join(output, name)], check=True)

        def own_windows():
            return [w for w in desktop.windows_of(program.pid) if desktop.is_viewable(w)]

        icon = wait_for(lambda: [w for w, _ in desktop.tray_icons() if w in desktop.windows_of(program.pid)],
                        what="the tray icon")[0]

        def open_menu():
            desktop.click(icon, 10, 10, button=3)
            return wait_for(lambda: next((w for w in own_windows() if w != icon and desktop.geometry(w)[3] > 60
                                          and desktop.geometry(w)[2] < 300), None), what="the menu")

        menu = open_menu()
        x, y, width, height = desktop.geometry(menu)
        time.sleep(0.3)
        crop("tray-menu.png", x - 40, 0, width + 40, y + height + 4)
        desktop.click(menu, 30, 10)  # 表示
        log = wait_for(lambda: next((w for w in own_windows() if desktop.name(w) == "Pagewick"), None),
                       what="the log window")
        time.sleep(0.4)
        crop("log-window.png", *desktop.geometry(log))

        desktop.click(open_menu(), 30, 54)  # 設定
        dialog = wait_for(lambda: next((w for w in own_windows() if desktop.name(w) == "設定"), None),
                          what="the settings dialog")
        time.sleep(0.4)
        crop("settings-dialog.png", *desktop.geometry(dialog))
    finally:
        program.terminate()
        program.wait(10)
        desktop.close()
        shutil.rmtree(folder, ignore_errors=True)


def _quietly(function, *args):
    try:
        return function(*args)
    except OSError:
        return None


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
