"""A one-route HTTP server standing in for a running hub, on 127.0.0.1 only.

Usage: ping_server.py BODY [LOG_FILE [OTHER_FIRST]]
Binds an ephemeral port, prints "READY <port>", and answers GET /ping with 200 and BODY
(byte for byte, a line feed included when given); every other path gets 404. With
LOG_FILE, appends one line per /ping request to it; with OTHER_FIRST, the first that many
requests get the body "starting" instead.
"""
import http.server
import sys
import threading

BODY = sys.argv[1].encode("utf-8")
LOG_FILE = sys.argv[2] if len(sys.argv) > 2 else None
OTHER_FIRST = int(sys.argv[3]) if len(sys.argv) > 3 else 0
COUNT_LOCK = threading.Lock()
COUNT = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = BODY if self.path == "/ping" else b"no such page"
        if self.path == "/ping":
            with COUNT_LOCK:
                COUNT[0] += 1
                if COUNT[0] <= OTHER_FIRST:
                    body = b"starting"
                if LOG_FILE:
                    with open(LOG_FILE, "a") as log:
                        log.write("ping\n")
        self.send_response(200 if self.path == "/ping" else 404)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
