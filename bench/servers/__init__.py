"""The servers measured, each configured from a template beside this file."""
import http.client
import os
import shutil
import signal
import socket
import string
import subprocess
import time

from .. import procfs
from ..cases import FPM, LIGHTTPD, NGINX, NGINX_WORKERS, PAGEWICK, PHP_S

HERE = os.path.dirname(os.path.abspath(__file__))


def render(template, path, **values):
    """Writes the template filled with the values; a value the template names and no one gave is an error."""
    with open(os.path.join(HERE, template)) as f:
        text = string.Template(f.read()).substitute(values)
    with open(path, "w") as f:
        f.write(text)
    return path


def free_ports(count):
    sockets, ports = [], []
    try:
        while len(ports) < count:
            s = socket.socket()
            s.bind(("0.0.0.0", 0))  # Pagewick listens on every address: the port must be free there
            sockets.append(s)
            ports.append(s.getsockname()[1])
    finally:
        for s in sockets:
            s.close()
    return ports


def fetch(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", path, headers={"Connection": "close"})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class Server:
    def __init__(self, name, argv, cwd, port, env=None):
        self.name, self.argv, self.cwd, self.port = name, argv, cwd, port
        self.env = env if env is not None else os.environ.copy()
        self.log_path = os.path.join(cwd, "server.log")
        self.process = None
        self.exit_status = None
        self.pid_file = None

    @property
    def pid(self):
        return self.process.pid

    def start(self, pid_file):
        """Starts the server in a session of its own, so that its whole group (nginx's workers too) is
        stopped at once; its id goes to pid_file for the caller's clean-up."""
        self.pid_file = pid_file
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(self.argv, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self._record(self.process.pid)

    def _record(self, pid):
        with open(self.pid_file, "a") as f:
            f.write(f"{pid}\n")

    def wait_ready(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.name} ended at start with status {self.process.returncode}:\n"
                                   + self.log_tail())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError(f"{self.name} does not listen on port {self.port}:\n" + self.log_tail())

    def check(self, checks):
        """Every answer must be right before anything is measured: checks are (path, test) where the test
        takes the status and body and gives a complaint or None."""
        for path, test in checks:
            status, body = fetch(self.port, path)
            complaint = test(status, body)
            if complaint:
                raise RuntimeError(f"{self.name}: {path} {complaint}")

    def record_group_leaders(self):
        """A process below the server that leads a group of its own (Pagewick's php-cgi master) is out of
        reach of a signal to the server's group: it goes to the pid file too, for the caller's clean-up."""
        for pid in self.children():
            if procfs.process_group(pid) == pid:
                self._record(pid)

    def children(self):
        return procfs.tree(self.pid)[1:]

    def log_tail(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is not None:
            self.exit_status = self.process.returncode
            return
        below = [(pid, procfs.start_time(pid)) for pid in procfs.tree(self.pid)[1:]]
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.exit_status = self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.exit_status = self.process.wait(10)
        # Whatever the group left behind (a CGI child) goes too, and so does any process that was
        # below the server and still is the same process.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        for pid, started in below:
            if started is not None and procfs.start_time(pid) == started:
                try:
                    if procfs.process_group(pid) == pid:
                        os.killpg(pid, signal.SIGKILL)
                    else:
                        os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def make_servers(work, docroot, exe, ports):
    """Pagewick, nginx, lighttpd with php-cgi and php -S, each with a folder of its own below work."""
    exe_dir = os.path.dirname(os.path.abspath(exe))
    php_cgi = os.path.realpath(os.path.join(exe_dir, "php", "php-cgi"))
    servers = {}

    servers[PAGEWICK] = pagewick_server(work, exe, os.path.join(exe_dir, "php"), docroot, ports[0])

    folder = os.path.join(work, "nginx")
    os.makedirs(os.path.join(folder, "logs"))
    conf = render("nginx.conf.in", os.path.join(folder, "nginx.conf"),
                  user="user root;\n" if os.geteuid() == 0 else "", workers=NGINX_WORKERS,
                  folder=folder, docroot=docroot, port=ports[1])
    servers[NGINX] = Server(NGINX, [shutil.which("nginx") or "/usr/sbin/nginx", "-p", folder, "-e",
                                    f"{folder}/logs/error.log", "-c", conf], folder, ports[1])

    folder = os.path.join(work, "lighttpd")
    os.makedirs(folder)
    conf = render("lighttpd.conf.in", os.path.join(folder, "lighttpd.conf"),
                  folder=folder, docroot=docroot, port=ports[2], php_cgi=php_cgi)
    servers[LIGHTTPD] = Server(LIGHTTPD, [shutil.which("lighttpd") or "/usr/sbin/lighttpd", "-D", "-f", conf],
                               folder, ports[2])

    folder = os.path.join(work, "php-s")
    os.makedirs(folder)
    servers[PHP_S] = Server(PHP_S, ["php", "-S", f"127.0.0.1:{ports[3]}", "-t", docroot], folder, ports[3])

    servers[FPM] = fpm_server(work, docroot, ports[4])
    return servers


def fpm_server(work, docroot, port, php_ini=None):
    """PHP-FPM with Debian's pool defaults on a Unix socket, and nginx in front of it; one shell starts both in
    one session, so that stopping the group stops both. php_ini, when given, replaces FPM's own."""
    folder = os.path.join(work, "fpm")
    os.makedirs(os.path.join(folder, "logs"))
    root = os.geteuid() == 0
    fpm_conf = render("php-fpm.conf.in", os.path.join(folder, "php-fpm.conf"), folder=folder,
                      user="user = root\ngroup = root\n" if root else "")
    conf = render("nginx-fpm.conf.in", os.path.join(folder, "nginx.conf"),
                  user="user root;\n" if root else "", workers=NGINX_WORKERS, folder=folder, docroot=docroot,
                  port=port)
    fpm = shutil.which("php-fpm8.2") or "/usr/sbin/php-fpm8.2"
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    script = (f"{fpm} -F {'-R ' if root else ''}{f'-c {php_ini} ' if php_ini else ''}-y {fpm_conf} & "
              f"exec {nginx} -p {folder} -e {folder}/logs/error.log -c {conf}")
    return Server(FPM, ["sh", "-c", script], folder, port)


def pagewick_server(work, exe, php_folder, docroot, port):
    folder = os.path.join(work, "pagewick")
    os.makedirs(folder)
    render("pagewick-settings.xml.in", os.path.join(folder, "settings.xml"), php_folder=php_folder, docroot=docroot,
           port=port)
    env = os.environ.copy()
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(key, None)  # no display: no window, no icon, SIGTERM ends it
    return Server(PAGEWICK, [os.path.abspath(exe)], folder, port, env)
