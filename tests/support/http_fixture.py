"""A small HTTP(S) server for the core's request tests, on 127.0.0.1 only.

Usage: http_fixture.py [CERT_FILE KEY_FILE] [--drive FOLDER] [--range FOLDER] [--registration FOLDER]
       (with both files: HTTPS)
Binds an ephemeral port and prints "READY <port>" once it accepts connections.

Routes:
  GET  /ok       200, body "hello from the fixture"
  GET  /missing  404, body "no such page"
  GET  /stall    200 announcing 1000 bytes, sends "partial-body" and then stalls
  GET  /velqon-ping  200 when the request carries "User-Agent: Velqon" and
                     "Accept: */*", else 400
  POST /echo     200, body "<Content-Type>|<request body>"

With --range, it serves the files of FOLDER in byte ranges, keeping HTTP/1.0 keep-alive
connections open (the request's "Connection: keep-alive" is answered in kind):
  GET /range/<mode>/<file>  "Range: bytes=S-E" answered by mode:
      ok          206 with bytes S..E of the file
      status200   200 with the whole file
      short       206 announcing and sending only half of the range
      shortonce   "short" for the first request of each range, then "ok"
      slow        "ok" after a pause of 0.8 s
      stall       206 announcing the range, sending 10 bytes and then stalling
  GET /range-counts  200, JSON {"connections": connections that asked for a range,
                     "requests": range requests, "ranges": ["S-E", ...] in arrival order}

With --drive, it also plays Google's OAuth token endpoint and Drive's calls:
  POST   /token                                      route "token"
  POST   /drive/v3/files                             route "folder"
  POST   /upload/drive/v2/files?uploadType=multipart route "upload"
  GET    /drive/v2/about                             route "about"
  DELETE /drive/v3/files/<id>                        route "delete"
  GET    /drive/v2/files/<id>/children               route "children"
Every such request is appended to FOLDER/requests.jsonl (one JSON object a line) before it
is answered: "route", "path" (raw), "query", "authorization", "host", "content_type", the form
fields ("form"), the JSON metadata ("metadata") or the multipart parts ("metadata",
"media_type", "media_b64"). FOLDER/script.json, read at each request, may hold
{"<route>": [answer, ...]}: answers are given in order and the last one repeats (the order
starts again when the file changes); an answer is {"status": 200, "body": <JSON>},
{"status": 200, "raw": "<text sent as it is>"} or "drop" (the connection is closed
unanswered). Without one: a token "access-<n>", a folder id "folder-<n>", a file id
"drive-file-<n>" (<n> counting that route's requests from 1), 2 GiB total with 1 GiB used,
an empty 204 for a delete and {"items": []} for children.

With --registration, it plays the cloud's device registration endpoint:
  POST   /device_registration                        route "registration"
recorded in FOLDER/requests.jsonl ("route", "path", "host", "content_type", the JSON body as
"body", null when it is not JSON) and scripted by FOLDER/script.json as the Drive routes are;
without a script: {"status": 1}.
"""
import base64
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

DRIVE_ROUTES = {
    ("POST", "/token"): "token",
    ("POST", "/drive/v3/files"): "folder",
    ("POST", "/upload/drive/v2/files"): "upload",
    ("GET", "/drive/v2/about"): "about",
}


def drive_route(method, path):
    route = DRIVE_ROUTES.get((method, path))
    if route:
        return route
    if method == "DELETE" and path.startswith("/drive/v3/files/"):
        return "delete"
    if method == "GET" and path.startswith("/drive/v2/files/") and path.endswith("/children"):
        return "children"
    return None


class DriveState:
    """Scripted answers and a request log kept in a folder (the Drive routes, the registration route)."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.script_text = None
        self.served = {}   # route -> answers taken from the current script
        self.counts = {}   # route -> requests in all

    def next_answer(self, route):
        with self.lock:
            self.counts[route] = self.counts.get(route, 0) + 1
            try:
                with open(os.path.join(self.folder, "script.json")) as f:
                    text = f.read()
            except OSError:
                text = ""
            if text != self.script_text:
                self.script_text = text
                self.served = {}
            script = json.loads(text) if text.strip() else {}
            answers = script.get(route)
            if answers:
                taken = self.served.get(route, 0)
                self.served[route] = taken + 1
                return answers[min(taken, len(answers) - 1)]
            n = self.counts[route]
            if route == "token":
                body = {"access_token": "access-%d" % n, "expires_in": 3599, "token_type": "Bearer"}
            elif route == "folder":
                body = {"id": "folder-%d" % n, "mimeType": "application/vnd.google-apps.folder"}
            elif route == "about":
                body = {"quotaBytesTotal": str(2 << 30), "quotaBytesUsed": str(1 << 30)}
            elif route == "delete":
                return {"status": 204, "raw": ""}
            elif route == "children":
                body = {"kind": "drive#childList", "items": []}
            elif route == "registration":
                body = {"status": 1}
            else:
                body = {"id": "drive-file-%d" % n}
            return {"status": 200, "body": body}

    def record(self, entry):
        with self.lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")
                f.flush()


def multipart_parts(content_type, body):
    """The parts of a multipart body as (headers text, bytes) pairs."""
    boundary = None
    for item in content_type.split(";"):
        key, _, value = item.strip().partition("=")
        if key == "boundary":
            boundary = value.strip('"')
    if not boundary:
        return []
    delimiter = b"--" + boundary.encode("latin-1")
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        chunk = chunk[:-2] if chunk.endswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        parts.append((head.decode("latin-1"), data))
    return parts


class RangeState:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.connections = 0
        self.ranges = []

    def counts(self):
        with self.lock:
            return {"connections": self.connections, "requests": len(self.ranges), "ranges": list(self.ranges)}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    drive = None
    ranges = None
    registration = None

    def log_message(self, *args):
        pass

    def send_body(self, status, body, kind="text/plain"):
        data = body.encode("latin-1") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        route = drive_route("GET", target.path)
        if self.drive is not None and route is not None:
            self.answer_drive(route, target.query, "", b"")
            return
        if self.ranges is not None and self.path == "/range-counts":
            self.send_body(200, json.dumps(self.ranges.counts()), "application/json")
            return
        if self.ranges is not None and self.path.startswith("/range/"):
            self.answer_range()
            return
        if self.path == "/ok":
            self.send_body(200, "hello from the fixture")
        elif self.path == "/velqon-ping":
            polite = (self.headers.get("User-Agent") == "Velqon"
                      and self.headers.get("Accept") == "*/*")
            self.send_body(200 if polite else 400, "pong")
        elif self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"partial-body")
            self.wfile.flush()
            time.sleep(60)
        else:
            self.send_body(404, "no such page")

    def do_DELETE(self):
        target = urllib.parse.urlsplit(self.path)
        route = drive_route("DELETE", target.path)
        if self.drive is not None and route is not None:
            self.answer_drive(route, target.query, "", b"")
            return
        self.send_body(404, "no such page")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        kind = self.headers.get("Content-Type", "")
        target = urllib.parse.urlsplit(self.path)
        route = drive_route("POST", target.path)
        if self.drive is not None and route is not None:
            self.answer_drive(route, target.query, kind, body)
            return
        if self.registration is not None and target.path == "/device_registration":
            self.answer_registration(kind, body)
            return
        self.send_body(200, kind.encode("latin-1") + b"|" + body)

    def answer_range(self):
        _, _, mode, name = self.path.split("/", 3)
        asked = self.headers.get("Range", "")
        first, _, last = asked.partition("=")[2].partition("-")
        state = self.ranges
        with state.lock:
            if not getattr(self, "counted", False):
                self.counted = True
                state.connections += 1
            state.ranges.append("%s-%s" % (first, last))
            asked = state.ranges.count("%s-%s" % (first, last))
        try:
            with open(os.path.join(state.folder, os.path.basename(name)), "rb") as f:
                data = f.read()
            start, end = int(first), int(last)
        except (OSError, ValueError):
            self.send_body(404, "no such range")
            return
        if mode == "shortonce":
            mode = "short" if asked == 1 else "ok"
        if mode == "slow":
            time.sleep(0.8)
        self.close_connection = False
        if mode == "status200":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "keep-alive")
            self.end_headers()
            self.wfile.write(data)
            return
        part = data[start:end + 1]
        if mode == "short":
            part = part[:len(part) // 2]
        self.send_response(206)
        self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
        self.send_header("Content-Length", str(end - start + 1 if mode == "stall" else len(part)))
        self.send_header("Connection", "keep-alive")
        self.end_headers()
        if mode == "stall":
            self.wfile.write(part[:10])
            self.wfile.flush()
            time.sleep(60)
            return
        self.wfile.write(part)

    def answer_drive(self, route, query, kind, body):
        entry = {
            "route": route,
            "path": self.path,
            "query": query,
            "authorization": self.headers.get("Authorization", ""),
            "host": self.headers.get("Host", ""),
            "content_type": kind,
        }
        if route == "token":
            entry["form"] = {k: v[0] for k, v in
                             urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True).items()}
        elif route == "folder":
            entry["metadata"] = json.loads(body.decode("utf-8") or "null")
        elif route == "upload":
            parts = multipart_parts(kind, body)
            if len(parts) >= 1:
                entry["metadata"] = json.loads(parts[0][1].decode("utf-8") or "null")
            if len(parts) >= 2:
                head = parts[1][0]
                entry["media_type"] = head.partition(":")[2].strip()
                entry["media_b64"] = base64.b64encode(parts[1][1]).decode("ascii")
        self.drive.record(entry)
        self.send_scripted(self.drive.next_answer(route))

    def answer_registration(self, kind, body):
        try:
            sent = json.loads(body.decode("utf-8"))
        except ValueError:
            sent = None
        self.registration.record({"route": "registration", "path": self.path, "host": self.headers.get("Host", ""),
                                  "content_type": kind, "body": sent})
        self.send_scripted(self.registration.next_answer("registration"))

    def send_scripted(self, answer):
        if answer == "drop":
            self.close_connection = True
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if "raw" in answer:
            self.send_body(answer.get("status", 200), answer["raw"].encode("utf-8"), "application/json")
        else:
            self.send_body(answer.get("status", 200), json.dumps(answer.get("body", {})), "application/json")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a dropped connection is what some tests ask for


def main():
    args = sys.argv[1:]
    drive = None
    if "--drive" in args:
        at = args.index("--drive")
        drive = DriveState(args[at + 1])
        del args[at:at + 2]
    Handler.drive = drive
    if "--registration" in args:
        at = args.index("--registration")
        Handler.registration = DriveState(args[at + 1])
        del args[at:at + 2]
    if "--range" in args:
        at = args.index("--range")
        Handler.ranges = RangeState(args[at + 1])
        del args[at:at + 2]
    server = Server(("127.0.0.1", 0), Handler)
    if len(args) == 2:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[0], args[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
