"""The cloud web application as the hub's pass-through sees it, on 127.0.0.1 only.

Usage: upstream_fixture.py REPORT_FILE [CERT_FILE KEY_FILE]   (with both: HTTPS)
Binds an ephemeral port and prints "READY <port>" once it accepts connections.

Routes (GET):
  /headers        200 with "Connection", "Transfer-Encoding: chunked", two "Set-Cookie" and
                  "X-Kept"; body "chunked body"
  /missing        404, body "gone away"
  /moved          302 to /after-move
  /stall          200 announcing 1000 bytes, sends 10 and stalls for 30 s
  /console.html   a page that opens ws://<its host>/ws, sends "hello-from-page" and answers
                  each message m with "page-got:" + m
  /foreign.html?port=N  a page that opens ws://127.0.0.1:N/ws and reports "foreign-open" or
                  "foreign-refused" to /report
  /report?TEXT    appends TEXT and a line feed to REPORT_FILE; 204
  anything else   200, body "upstream:" and the request target as received
Every request's target is appended to REPORT_FILE as "GET <target>".
"""
import http.server
import ssl
import sys
import time
import urllib.parse

REPORT = sys.argv[1]

CONSOLE = b"""<!doctype html><html><body><script>
const ws = new WebSocket("ws://" + location.host + "/ws");
ws.onopen = () => ws.send("hello-from-page");
ws.onmessage = (m) => ws.send("page-got:" + m.data);
</script></body></html>"""

FOREIGN = """<!doctype html><html><body><script>
let opened = false;
const ws = new WebSocket("ws://127.0.0.1:%d/ws");
ws.onopen = () => {{ opened = true; fetch("/report?foreign-open"); }};
ws.onclose = () => {{ if (!opened) fetch("/report?foreign-refused"); }};
</script></body></html>"""


def report(text):
    with open(REPORT, "a") as out:
        out.write(text + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/report":
            report("GET " + self.path)
        if url.path == "/headers":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Connection", "close")
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Set-Cookie", "a=1; Path=/")
            self.send_header("Set-Cookie", "b=2; Path=/")
            self.send_header("X-Kept", "yes")
            self.end_headers()
            body = b"chunked body"
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body))
            self.close_connection = True
        elif url.path == "/missing":
            self.send_body(404, b"gone away")
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"first part")
            self.wfile.flush()
            time.sleep(30)
        elif url.path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/after-move")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/console.html":
            self.send_body(200, CONSOLE, "text/html")
        elif url.path == "/foreign.html":
            port = int(urllib.parse.parse_qs(url.query)["port"][0])
            self.send_body(200, (FOREIGN.replace("{{", "{").replace("}}", "}") % port).encode(), "text/html")
        elif url.path == "/report":
            report(url.query)
            self.send_response(204)
            self.end_headers()
        else:
            self.send_body(200, b"upstream:" + self.path.encode("latin-1"))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
