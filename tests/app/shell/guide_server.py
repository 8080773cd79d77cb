"""Stand-in for the maker's member service, on 127.0.0.1 only.

Usage: guide_server.py RECORD_FILE
Binds an ephemeral port and prints "READY <port>". Each POST is answered 200 after its
path and body are appended to RECORD_FILE as one JSON line {"path", "body"}, so a caller
whose request has returned finds it recorded.
"""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        with open(sys.argv[1], "a", encoding="utf-8") as out:
            out.write(json.dumps({"path": self.path, "body": body}) + "\n")
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("READY %d" % server.server_address[1], flush=True)
server.serve_forever()
