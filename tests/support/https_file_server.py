"""An HTTPS file server on loopback for the update tests.

Serves the files of --root over TLS (--cert, --key), appends the path of every request to
--log before answering it, and prints "READY <port>" once it listens. A request for --stall
gets its headers and the first half of the file, then nothing until the client goes.
--mode PATH=MODE (repeatable) makes a request for PATH (with its query) misbehave: "truncate"
sends the headers and half the file, then closes; "error" answers 500; "endless" sends bytes
until the client goes.
"""
import argparse
import functools
import http.server
import socket
import ssl
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    log_lock = threading.Lock()

    def __init__(self, *args, options, **kwargs):
        self.options = options
        super().__init__(*args, directory=options.root, **kwargs)

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        with Handler.log_lock, open(self.options.log, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        mode = self.options.modes.get(self.path)
        if self.options.stall and self.path == self.options.stall:
            self.stall()
        elif mode == "truncate":
            self.truncate()
        elif mode == "error":
            self.send_error(500, "Internal Server Error")
        elif mode == "endless":
            self.endless()
        else:
            super().do_GET()

    def truncate(self):
        self.send_half()
        self.close_connection = True

    def endless(self):
        self.send_response(200)
        self.end_headers()
        chunk = b"2.58" * 4096
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass
        self.close_connection = True

    def send_half(self):
        """The headers of the whole file and the first half of its bytes."""
        with open(self.translate_path(self.path), "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2])
        self.wfile.flush()

    def stall(self):
        self.send_half()
        self.connection.settimeout(0.2)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                if not self.connection.recv(1):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--stall", default="")
    parser.add_argument("--mode", action="append", default=[])
    options = parser.parse_args()
    options.modes = dict(item.rsplit("=", 1) for item in options.mode)  # paths may hold "="

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server = http.server.ThreadingHTTPServer(
        (options.host, 0), functools.partial(Handler, options=options))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
