"""A camera's snapshot page for the hub's snapshot workers, on 127.0.0.1 only.

Usage: snapshot_server.py --record FILE [--picture JPEG] [--basic-only]
Binds port 0 and prints "READY <port>". Every GET is appended to FILE as one JSON line
{"path": ..., "authorization": ...} and answered 200 image/jpeg with the picture's bytes
(an empty body without --picture); with --basic-only every GET is answered 401 asking for
HTTP Basic instead.
"""
import argparse
import http.server
import json
import socketserver
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--picture")
    parser.add_argument("--basic-only", action="store_true")
    args = parser.parse_args()
    body = b""
    if args.picture:
        with open(args.picture, "rb") as f:
            body = f.read()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with lock, open(args.record, "a") as f:
                f.write(json.dumps({"path": self.path,
                                    "authorization": self.headers.get("Authorization", "")}) + "\n")
            if args.basic_only:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="camera"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
