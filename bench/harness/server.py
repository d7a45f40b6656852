"""nginx from Debian on 127.0.0.1, with a configuration of our own in a temporary folder."""
import os
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

CONFIG = """\
daemon off;
user root;
worker_processes 2;
pid {temp}/nginx.pid;
error_log {temp}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    types {{ application/json json; }}
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
"""


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class LocalServer:
    def __init__(self, root, port):
        self.root = Path(root)
        self.port = port
        self.base = f"http://127.0.0.1:{port}"
        self.process = None
        self.temp = None

    def __enter__(self):
        if port_open(self.port):
            raise RuntimeError(f"port {self.port} on 127.0.0.1 is taken; set KORVANE_BENCH_PORT")
        self.temp = tempfile.TemporaryDirectory(prefix="korvane-nginx-")
        config = Path(self.temp.name) / "nginx.conf"
        config.write_text(CONFIG.format(temp=self.temp.name, port=self.port, root=self.root))
        self.process = subprocess.Popen(["nginx", "-c", str(config), "-p", self.temp.name,
                                         "-e", f"{self.temp.name}/error.log"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not port_open(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                log = Path(self.temp.name, "error.log")
                raise RuntimeError("nginx did not start: " + (log.read_text() if log.exists() else ""))
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # graceful stop of master and workers
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.temp:
            self.temp.cleanup()

    def publish(self, name, data):
        """Replaces one served file at once, so no request sees half of it."""
        target = self.root / name
        partial = self.root / (name + ".partial")
        partial.write_bytes(data if isinstance(data, bytes) else data.encode())
        os.replace(partial, target)
