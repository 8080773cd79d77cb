"""Stand-in for B2's upload-file request, on 127.0.0.1 over HTTPS with a test authority's
certificate.

Usage: b2_fixture.py CERT KEY FOLDER [--port N]; prints "READY <port>".

A POST whose last path segment names the switch is recorded in FOLDER/requests.jsonl
("path", "headers" as received [name, value] pairs, "host", "body_length", "sha1_ok": the
X-Bz-Content-Sha1 header equals the body's SHA-1, "auth", "name") and answered:
  ok      the body stored as FOLDER/files/<name, "/" as "%2F">; {"fileId": ..., "fileName"}
          (only when the four headers are right; else {"status": 400})
  401     {"status": 401, "code": "expired_auth_token"};  404  {"status": 404}
  text    a body that is not JSON;  array  [1, 2];  statusx  {"status": "x"}
  four    {"fileId": "abcd"}
  stall   waits 300 s before answering;  reset  closes the connection unanswered
  big     {"fileId": ..., "pad": 200 KiB};  flood  the same with 400 KiB
  flakyN  the first N requests to it get HTTP 500 {"status": 500}, the rest are "ok"
  outageAxB  requests A+1 to A+B to it get that HTTP 500, the others are "ok"
  flakyNdownS  the first N requests to it get HTTP 500, then the storage is down for S
          seconds from the first request after them (each request within: its connection
          closed unanswered, recorded with "failed" and "down"), then "ok"
  storedstallN  the first N requests to it are stored as "ok" and then get no answer for
          300 s (recorded with "stalled": true), the rest are "ok"
"""
import hashlib
import http.server
import io
import json
import os
import socket
import ssl
import struct
import sys
import time


def main():
    cert, key, folder = sys.argv[1:4]
    port = int(sys.argv[sys.argv.index("--port") + 1]) if "--port" in sys.argv else 0
    os.makedirs(os.path.join(folder, "files"), exist_ok=True)
    seen = {}
    down_until = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, body):
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def reset(self):
            # The files hold references: close them too, or the socket stays open.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.rfile.close()
            self.wfile.close()
            os.close(self.connection.detach())
            self.wfile = io.BytesIO()  # what the server flushes after the handler goes nowhere

        def do_POST(self):
            switch = self.path.rstrip("/").rsplit("/", 1)[-1]
            length = int(self.headers.get("Content-Length", "0"))
            if switch == "reset":
                self.reset()
                return
            if switch == "stall":
                time.sleep(300)
            body = self.rfile.read(length) if length else b""
            name = self.headers.get("X-Bz-File-Name", "")
            sha1_ok = self.headers.get("X-Bz-Content-Sha1", "") == hashlib.sha1(body).hexdigest()
            record = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                      "host": self.headers.get("Host", ""), "body_length": len(body), "sha1_ok": sha1_ok,
                      "auth": self.headers.get("Authorization", ""), "name": name}
            if switch.startswith("flaky") and "down" in switch:
                failing, seconds = (int(n) for n in switch[5:].split("down"))
                seen[switch] = seen.get(switch, 0) + 1
                if seen[switch] == failing + 1:
                    down_until[switch] = time.monotonic() + seconds
                if seen[switch] > failing and time.monotonic() < down_until.get(switch, 0):
                    record.update(failed=True, down=True)
                    with open(os.path.join(folder, "requests.jsonl"), "a") as out:
                        out.write(json.dumps(record) + "\n")
                    self.reset()
                    return
                switch = "flaky" + str(failing)  # the first N by its count, which the down ones never reach
            if switch.startswith("flaky") or switch.startswith("outage"):
                seen[switch] = seen.get(switch, 0) + 1
                if switch.startswith("flaky"):
                    first, last = 1, int(switch[5:] or "0")
                else:
                    before, failing = (int(n) for n in switch[6:].split("x"))
                    first, last = before + 1, before + failing
                if first <= seen[switch] <= last:
                    record["failed"] = True
                    with open(os.path.join(folder, "requests.jsonl"), "a") as out:
                        out.write(json.dumps(record) + "\n")
                    data = json.dumps({"status": 500, "code": "internal_error"}).encode()
                    self.send_response(500)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                    return
                switch = "ok"
            stall_after_store = False
            if switch.startswith("storedstall"):
                seen[switch] = seen.get(switch, 0) + 1
                stall_after_store = seen[switch] <= int(switch[11:] or "0")
                record["stalled"] = stall_after_store
                switch = "ok"
            with open(os.path.join(folder, "requests.jsonl"), "a") as out:
                out.write(json.dumps(record) + "\n")
            if switch == "ok":
                if not (sha1_ok and name and record["auth"] and
                        self.headers.get("Content-Type") == "application/octet-stream"):
                    self.answer({"status": 400, "code": "bad_request"})
                    return
                with open(os.path.join(folder, "files", name.replace("/", "%2F")), "wb") as out:
                    out.write(body)
                if stall_after_store:
                    time.sleep(300)
                    return
                self.answer({"fileId": "4_z" + hashlib.sha1(body).hexdigest()[:24], "fileName": name})
            elif switch in ("401", "404"):
                self.answer({"status": int(switch), "code": "switch"})
            elif switch == "text":
                self.answer(b"<html>not json</html>")
            elif switch == "array":
                self.answer([1, 2])
            elif switch == "statusx":
                self.answer({"status": "x"})
            elif switch in ("big", "flood"):
                pad = "x" * ((200 if switch == "big" else 400) * 1024)
                try:
                    self.answer({"fileId": "4_zbig" + hashlib.sha1(body).hexdigest()[:20], "pad": pad})
                except OSError:
                    pass  # the client stopped reading
            elif switch == "four":
                self.answer({"fileId": "abcd"})
            else:
                self.answer({"fileId": "4_zunknown", "fileName": name})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
