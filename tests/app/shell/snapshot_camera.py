#!/usr/bin/python3
"""A camera's HTTP snapshot service for the snapshot fetch tests, on 127.0.0.1 at a port the
system picks. Prints "READY <port>" once it listens and serves until it is stopped (SIGTERM)
or its parent ends. HTTP/1.1 with keep-alive, one thread per connection.

  snapshot_camera.py --jpeg FILE [--auth none|basic|digest --user NAME --password TEXT]

Routes:
  GET /snap.jpg        the JPEG file (after the login the --auth scheme asks for); once broken,
                       an HTML page with status 200 instead
  GET /page.html       an HTML page with status 200
  GET /bad.jpg         200 with bytes that start like a JPEG and are none
  GET /endless.jpg    200 without a length: a JPEG's first bytes, then zeros until the client
                       goes (64 MiB at most)
  GET /declared.jpg    200 declaring 2 GiB: a JPEG's first bytes, then nothing until the client
                       goes
  GET /control/break   from now on /snap.jpg answers with the HTML page (no login needed)
  GET /requests        no login: JSON list of every earlier request, {"path", "auth"}, "auth"
                       the scheme of the request's Authorization header ("" without one)
"""
import argparse
import base64
import hashlib
import http.server
import json
import secrets
import socketserver
import sys
import threading

from fixture_process import end_with_parent

REALM = "camera"
HTML = b"<html><body>Please log in</body></html>"


class State:
    def __init__(self, args):
        with open(args.jpeg, "rb") as f:
            self.jpeg = f.read()
        self.auth = args.auth
        self.user = args.user or ""
        self.password = args.password or ""
        self.broken = False
        self.lock = threading.Lock()
        self.requests = []
        self.nonce = secrets.token_hex(16)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_fields(header):
    fields = {}
    for part in header.split(","):
        key, _, value = part.strip().partition("=")
        fields[key.strip()] = value.strip().strip('"')
    return fields


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type, extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def logged_in(self, state):
        header = self.headers.get("Authorization", "")
        if state.auth == "none":
            return True
        if state.auth == "basic":
            expected = base64.b64encode(f"{state.user}:{state.password}".encode()).decode()
            return header == f"Basic {expected}"
        if not header.startswith("Digest "):
            return False
        f = digest_fields(header[len("Digest "):])
        if f.get("username") != state.user or f.get("nonce") != state.nonce or f.get("uri") != self.path:
            return False
        ha1 = md5(f"{state.user}:{REALM}:{state.password}")
        ha2 = md5(f"GET:{self.path}")
        if f.get("qop") == "auth":
            expected = md5(f"{ha1}:{state.nonce}:{f.get('nc')}:{f.get('cnonce')}:auth:{ha2}")
        else:
            expected = md5(f"{ha1}:{state.nonce}:{ha2}")
        return f.get("response") == expected

    def challenge(self, state):
        if state.auth == "basic":
            value = f'Basic realm="{REALM}"'
        else:
            value = f'Digest realm="{REALM}", nonce="{state.nonce}", qop="auth", algorithm=MD5'
        self.answer(401, HTML, "text/html", {"WWW-Authenticate": value})

    def do_GET(self):
        state = self.server.state
        scheme = self.headers.get("Authorization", "").partition(" ")[0]
        if self.path == "/requests":
            with state.lock:
                body = json.dumps(state.requests).encode()
            self.answer(200, body, "application/json")
            return
        with state.lock:
            state.requests.append({"path": self.path, "auth": scheme})
        if self.path == "/control/break":
            with state.lock:
                state.broken = True
            self.answer(200, b"ok", "text/plain")
            return
        if not self.logged_in(state):
            self.challenge(state)
            return
        if self.path == "/snap.jpg":
            with state.lock:
                broken = state.broken
            if broken:
                self.answer(200, HTML, "text/html")
            else:
                self.answer(200, state.jpeg, "image/jpeg")
        elif self.path == "/page.html":
            self.answer(200, HTML, "text/html")
        elif self.path == "/endless.jpg":
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b"\xff\xd8\xff\xe0")
                for _ in range(1024):
                    self.wfile.write(b"\x00" * 65536)
            except OSError:
                pass
        elif self.path == "/declared.jpg":
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(2 << 30))
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b"\xff\xd8\xff\xe0")
                self.wfile.flush()
                self.rfile.read(1)
            except OSError:
                pass
        elif self.path == "/bad.jpg":
            self.answer(200, b"\xff\xd8\xff" + b"\x00" * 64, "image/jpeg")
        else:
            self.answer(404, HTML, "text/html")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jpeg", required=True)
    parser.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args)
    end_with_parent()
    print(f"READY {server.server_address[1]}", flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
