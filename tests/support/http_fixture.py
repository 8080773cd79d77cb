"""A small HTTP(S) server for the core's request tests, on 127.0.0.1 only.

Usage: http_fixture.py [CERT_FILE KEY_FILE]   (with both: HTTPS)
Binds an ephemeral port and prints "READY <port>" once it accepts connections.

Routes:
  GET  /ok       200, body "hello from the fixture"
  GET  /missing  404, body "no such page"
  GET  /stall    200 announcing 1000 bytes, sends "partial-body" and then stalls
  GET  /velqon-ping  200 when the request carries "User-Agent: Velqon" and
                     "Accept: */*", else 400
  POST /echo     200, body "<Content-Type>|<request body>"
"""
import http.server
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body):
        data = body.encode("latin-1") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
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

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        kind = self.headers.get("Content-Type", "")
        self.send_body(200, kind.encode("latin-1") + b"|" + body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
