#!/usr/bin/python3
"""A local HTTP server for the download tests. Binds 127.0.0.1 port 0, prints the port on the
first line of standard output, and serves until standard input closes.

Routes:
  /file/<size>/<name>       <size> bytes of a fixed pattern (see body_bytes)
  /redirect/<n>/<rest>      n redirects (302) in a row, the last one to /<rest>
  /see-other                303 to /file/5/so.bin
  /deep/a/b/rel             302 to ../../../file/3/rel.bin (relative)
  /status/<code>            that status with a short body, no Location
  /cut/<size>               announces <size> bytes, sends a tenth of them, closes the connection
  /requests                 the requests seen so far as JSON (path and headers), then forgets them
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
SEEN = []
PATTERN = bytes(range(256)) * 256  # 64 KiB


def body_bytes(size):
    """The first `size` bytes of the endless repetition of 0, 1, ..., 255."""
    whole, rest = divmod(size, len(PATTERN))
    for _ in range(whole):
        yield PATTERN
    if rest:
        yield PATTERN[:rest]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_plain(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("/")
        if self.path == "/requests":
            with LOCK:
                data = json.dumps(SEEN).encode()
                SEEN.clear()
            return self.send_plain(200, data)
        with LOCK:
            SEEN.append({"method": self.command, "path": self.path,
                         "headers": [[k, v] for k, v in self.headers.items()]})
        if parts[1] == "file":
            size = int(parts[2])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            for piece in body_bytes(size):
                self.wfile.write(piece)
            return
        if parts[1] == "redirect":
            n = int(parts[2])
            rest = "/".join(parts[3:])
            target = "/" + rest if n <= 1 else "/redirect/%d/%s" % (n - 1, rest)
            return self.send_plain(302, b"moved", [("Location", target)])
        if self.path == "/see-other":
            return self.send_plain(303, b"", [("Location", "/file/5/so.bin")])
        if self.path == "/deep/a/b/rel":
            return self.send_plain(302, b"", [("Location", "../../../file/3/rel.bin")])
        if parts[1] == "status":
            return self.send_plain(int(parts[2]), b"status body")
        if parts[1] == "cut":
            size = int(parts[2])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            sent = 0
            for piece in body_bytes(size // 10):
                self.wfile.write(piece)
                sent += len(piece)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_plain(404, b"no route")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that drop a response on purpose are part of the tests


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)  # no need to wait for the serving loop's next poll


if __name__ == "__main__":
    main()
