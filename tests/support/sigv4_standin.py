"""Stand-in for a storage or function service that checks AWS Signature Version 4, on
127.0.0.1 over HTTPS. Each request is rebuilt from its SignedHeaders and signed again with
Debian's python3-botocore (S3SigV4Auth for "s3", SigV4Auth otherwise, the time taken from
X-Amz-Date); only a matching Authorization value is served.

Usage: sigv4_standin.py CERT KEY FOLDER --service s3|lambda --key ACCESS_KEY_ID:SECRET [--port N]
Binds the port (by default an ephemeral one) and prints "READY <port>".

Every request is appended to FOLDER/requests.jsonl before it is answered: "method",
"path" (raw), "query", "headers" (the received [name, value] pairs in their order),
"host", "body_length", "body_sha256", "signed" (true when the signature matched),
"canonical" (botocore's canonical request) and "why" (what failed).

s3: a signed PUT whose x-amz-content-sha256 matches the body is stored as
FOLDER/objects/<key, "/" as "%2F"> with FOLDER/objects/<that>.json ({"storage_class", "acl",
"content_type"}) and answered 200 with ETag "<md5 of the body>"; a bad signature gets 403
and S3's error XML. lambda: a signed request is answered 200 with {"echo": <body length>}.

FOLDER/script.json, read at each request, may hold a list of switches used in order (the
last one repeats; the order starts again when the file changes); a switch is an object:
  {"status": 401}   answer this status (with S3's error XML, or the "body" given)
  {"etag": "none"}  200 without an ETag; {"etag": "lower"} the header named "etag"
  {"slow": 30}      record {"started": <path>}, then wait this many seconds before reading
                    the body
  {"reset": true}   close the connection unanswered (a TCP reset)
  {"flood": N}      (signed) answer 200 with an N-byte body (s3: with its ETag; lambda: JSON)
  {"chunked": "TEXT"} (lambda, signed) answer 200 with TEXT chunked, three bytes a write;
                    with "log": "TEXT" also an X-Amz-Log-Result header of its Base64
"""
import base64
import hashlib
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

S3_ERROR = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>"
            "<RequestId>0000000000000000</RequestId></Error>")


class State:
    def __init__(self, folder, service, access_key, secret):
        self.folder = folder
        self.service = service
        self.access_key = access_key
        self.secret = secret
        self.lock = threading.Lock()
        self.script_text = None
        self.served = 0

    def next_switch(self):
        with self.lock:
            try:
                with open(os.path.join(self.folder, "script.json")) as f:
                    text = f.read()
            except OSError:
                text = ""
            if text != self.script_text:
                self.script_text = text
                self.served = 0
            script = json.loads(text) if text.strip() else []
            if not script:
                return {}
            taken = self.served
            self.served += 1
            return script[min(taken, len(script) - 1)]

    def record(self, entry):
        with self.lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")


def parse_authorization(value):
    """(access key, date, region, service, [signed names], signature) or None."""
    scheme, _, rest = value.partition(" ")
    if scheme != "AWS4-HMAC-SHA256":
        return None
    fields = {}
    for item in rest.split(","):
        name, _, val = item.strip().partition("=")
        fields[name] = val
    try:
        access, date, region, service, term = fields["Credential"].split("/")
    except (KeyError, ValueError):
        return None
    if term != "aws4_request":
        return None
    return access, date, region, service, fields.get("SignedHeaders", "").split(";"), fields.get("Signature", "")


def check_signature(state, method, path, headers, body):
    """(ok, canonical request, why)."""
    auth = parse_authorization(headers.get("Authorization", ""))
    if auth is None:
        return False, "", "no usable Authorization"
    access, date, region, service, names, signature = auth
    amz_date = headers.get("X-Amz-Date", "")
    if access != state.access_key:
        return False, "", "unknown access key"
    if service != state.service or amz_date[:8] != date:
        return False, "", "scope does not match"
    request = AWSRequest(method=method, url="https://%s%s" % (headers.get("Host", ""), path), data=body)
    for name in names:
        if name not in [n.lower() for n in headers.keys()]:
            return False, "", "signed header %s missing" % name
    for name, value in headers.items():
        if name.lower() in names:
            request.headers[name] = value
    request.context["timestamp"] = amz_date
    signer = (S3SigV4Auth if service == "s3" else SigV4Auth)(Credentials(state.access_key, state.secret),
                                                              service, region)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if expected != signature:
        return False, canonical, "signature does not match"
    return True, canonical, ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def reset(self):
        self.close_connection = True
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.request.close()

    def serve(self):
        state = self.state
        switch = state.next_switch()
        if switch.get("slow"):
            state.record({"started": self.path})
            time.sleep(switch["slow"])
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
        target = urllib.parse.urlsplit(self.path)
        ok, canonical, why = check_signature(state, self.command, self.path, self.headers, body)
        digest = hashlib.sha256(body).hexdigest()
        if ok and state.service == "s3" and self.headers.get("x-amz-content-sha256") != digest:
            ok, why = False, "x-amz-content-sha256 does not match the body"
        state.record({
            "method": self.command, "path": self.path, "query": target.query,
            "headers": [[n, v] for n, v in self.headers.items()], "host": self.headers.get("Host", ""),
            "body_length": len(body), "body_sha256": digest, "signed": ok, "canonical": canonical, "why": why,
        })
        if switch.get("reset"):
            self.reset()
            return
        xml = [("Content-Type", "application/xml")]
        if "status" in switch:
            text = switch.get("body", S3_ERROR % ("Scripted", "status %d" % switch["status"]))
            self.answer(switch["status"], text, xml)
            return
        if not ok:
            self.answer(403, S3_ERROR % ("SignatureDoesNotMatch", why), xml)
            return
        if "flood" in switch:
            size = switch["flood"]
            data = b"x" * size if state.service == "s3" else b'{"objects":[],"p":"' + b"x" * max(0, size - 21) + b'"}'
            headers = [("ETag", '"%s"' % hashlib.md5(body).hexdigest())] if state.service == "s3" else []
            try:
                self.answer(200, data, headers)
            except OSError:
                pass  # the client stopped reading
            return
        if state.service != "s3" and "chunked" in switch:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            if "log" in switch:
                self.send_header("X-Amz-Log-Result", base64.b64encode(switch["log"].encode()).decode())
            self.end_headers()
            data = switch["chunked"].encode()
            for at in range(0, len(data), 3):
                piece = data[at:at + 3]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            return
        if state.service != "s3":
            self.answer(200, json.dumps({"echo": len(body)}), [("Content-Type", "application/json")])
            return
        key = urllib.parse.unquote(target.path.lstrip("/"))
        stored = os.path.join(state.folder, "objects", key.replace("/", "%2F"))
        os.makedirs(os.path.dirname(stored), exist_ok=True)
        with open(stored, "wb") as f:
            f.write(body)
        with open(stored + ".json", "w") as f:
            json.dump({"storage_class": self.headers.get("x-amz-storage-class", ""),
                       "acl": self.headers.get("x-amz-acl", ""),
                       "content_type": self.headers.get("Content-Type", "")}, f)
        etag = '"%s"' % hashlib.md5(body).hexdigest()
        headers = []
        if switch.get("etag") == "lower":
            headers.append(("etag", etag))
        elif switch.get("etag") != "none":
            headers.append(("ETag", etag))
        self.answer(200, b"", headers)

    do_PUT = serve
    do_POST = serve
    do_GET = serve


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # resets and dropped clients are what some tests ask for


def main():
    args = sys.argv[1:]
    cert, key, folder = args[0], args[1], args[2]
    service = args[args.index("--service") + 1]
    access, _, secret = args[args.index("--key") + 1].partition(":")
    port = int(args[args.index("--port") + 1]) if "--port" in args else 0
    Handler.state = State(folder, service, access, secret)
    server = Server(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
