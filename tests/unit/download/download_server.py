#!/usr/bin/python3
"""A local HTTP server for the download tests. Binds three ports on 127.0.0.1 and prints them on
the first line of standard output ("<http> <https> <proxy>"), then serves until standard input
closes: the routes below over plain HTTP and over TLS (tls-cert.pem beside this file, for
127.0.0.1), and a small proxy that tunnels CONNECT requests to 127.0.0.1 (each one is recorded
like a request, with method "CONNECT" and the target as path).

Routes:
  /file/<size>/<name>       <size> bytes of a fixed pattern (see body_bytes)
  /redirect/<n>/<rest>      n redirects (302) in a row, the last one to /<rest>
  /see-other                303 to /file/5/so.bin
  /deep/a/b/rel             302 to ../../../file/3/rel.bin (relative)
  /status/<code>            that status with a short body, no Location
  /cut/<size>               announces <size> bytes, sends a tenth of them, closes the connection
  /stall/<size>             announces <size> bytes, sends a tenth of them, then nothing more
  /gzip                     a gzip-encoded body sent with "Content-Encoding: gzip"
  /requests                 the requests seen so far as JSON (path and headers), then forgets them
"""
import gzip
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
GZIP_BODY = gzip.compress(b"plain text that must stay compressed")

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
        if self.path == "/gzip":
            return self.send_plain(200, GZIP_BODY, [("Content-Encoding", "gzip")])
        if parts[1] == "stall":
            size = int(parts[2])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            for piece in body_bytes(size // 10):
                self.wfile.write(piece)
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
            return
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


class TlsServer(Server):
    def __init__(self, address, handler):
        super().__init__(address, handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(HERE, "tls-cert.pem"), os.path.join(HERE, "tls-key.pem"))
        self.socket = context.wrap_socket(self.socket, server_side=True)


class ProxyHandler(socketserver.StreamRequestHandler):
    """Tunnels one CONNECT to 127.0.0.1; anything else gets 405."""

    def handle(self):
        request = self.rfile.readline().decode("latin-1").split()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        if len(request) < 2 or request[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        with LOCK:
            SEEN.append({"method": "CONNECT", "path": request[1], "headers": []})
        host, port = request[1].rsplit(":", 1)
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        # A head with a header of its own: a client must not take it for the response's head.
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n")
        self.wfile.flush()
        sockets = [self.connection, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], 60)
            if not readable:
                break
            for source in readable:
                data = source.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if source is self.connection else self.connection).sendall(data)


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    servers = [Server(("127.0.0.1", 0), Handler), TlsServer(("127.0.0.1", 0), Handler),
               Proxy(("127.0.0.1", 0), ProxyHandler)]
    print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)  # no need to wait for the serving loop's next poll


if __name__ == "__main__":
    main()
