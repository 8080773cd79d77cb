"""A fake ONVIF camera for the discovery tests: SOAP 1.2 over HTTP on one address.

Usage: onvif_camera.py [--bind ADDR] [--port N] [--user U --password P] [--record FILE] [--state FILE]
                       [--answer KEY=ANSWER]... [--pull ANSWER,ANSWER,...]
                       [--subscription-limit N] [--fixtures DIR]
Binds port N (default 0: any) on ADDR (default 127.0.0.1) and prints "READY <port>". A GET
is answered 401 asking for HTTP Basic (a host that wants a login in the clear).

The operation is the local name of the first element of the SOAP Body. Its answer comes from
a fixture file of DIR (default: onvif/ beside this script) in which {host}, {port} and
{token} (the request's ProfileToken, percent-escaped) are filled in:
  GetCapabilities capabilities.xml, GetProfiles profiles.xml, GetStreamUri stream_uri.xml,
  GetSnapshotUri snapshot_uri.xml, GetNetworkInterfaces interfaces.xml,
  GetDeviceInformation device_information.xml,
  SetNetworkDefaultGateway gateway_ok.xml, SetNetworkInterfaces interfaces_set.xml,
  SystemReboot reboot_ok.xml.
--answer KEY=ANSWER replaces that: KEY is an operation, or "operation:token" for one
profile's request; ANSWER is "STATUS:FILE" (FILE "-" for an empty body), "drop" (the
connection is closed unanswered) or "silent" (never answered), optionally followed by
"@SECONDS", a delay before the answer.

With --user, every request must carry a WS-Security UsernameToken with that user and a
PasswordDigest that verifies with --password; others get 401 with an empty body.

Event service: CreatePullPointSubscription makes a subscription of its own address
(/onvif/subscription/<n>) that lives for its InitialTerminationTime (PT<n>S) from the
last request on it; PullMessages takes the next answer of the --pull list ("STATUS:FILE",
"drop"), and when the list is used up holds the request for its Timeout (PT<n>S) and
answers with no message; Unsubscribe ends it. More than --subscription-limit live
subscriptions get a Fault with status 500.

Every request is appended to --record as one JSON object a line: "op" ("GET" for a GET),
"path", "token", "username", "auth" (true when its digest verified), "authorization" (the
request's Authorization header, "" without one), "body". --state is rewritten after
each request: {"live": n, "most_live": n, "refused": n, "subscribed": n, "unsubscribed": n}.
"""
import argparse
import base64
import datetime
import hashlib
import http.server
import json
import os
import re
import socketserver
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FILES = {
    "GetCapabilities": "capabilities.xml",
    "GetProfiles": "profiles.xml",
    "GetStreamUri": "stream_uri.xml",
    "GetSnapshotUri": "snapshot_uri.xml",
    "GetNetworkInterfaces": "interfaces.xml",
    "GetDeviceInformation": "device_information.xml",
    "SetNetworkDefaultGateway": "gateway_ok.xml",
    "SetNetworkInterfaces": "interfaces_set.xml",
    "SystemReboot": "reboot_ok.xml",
}
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:tev="http://www.onvif.org/ver10/events/wsdl" '
            'xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" '
            'xmlns:wsa="http://www.w3.org/2005/08/addressing"><s:Body>%s</s:Body></s:Envelope>')
FAULT = ('<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code>'
         '<s:Reason><s:Text xml:lang="en">%s</s:Text></s:Reason></s:Fault>')


def local(tag):
    return tag.rsplit("}", 1)[-1]


def find_local(element, name):
    for child in element.iter():
        if local(child.tag) == name:
            return child
    return None


def seconds(duration, default):
    match = re.fullmatch(r"PT(\d+(?:\.\d+)?)S", (duration or "").strip())
    return float(match.group(1)) if match else default


def parse_answer(text):
    delay = 0.0
    if "@" in text:
        text, after = text.rsplit("@", 1)
        delay = float(after)
    if text in ("drop", "silent"):
        return (text, None, delay)
    status, name = text.split(":", 1)
    return (int(status), name, delay)


class Camera:
    def __init__(self, args):
        self.args = args
        self.fixtures = args.fixtures
        self.answers = {}
        for item in args.answer:
            key, value = item.split("=", 1)
            self.answers[key] = parse_answer(value)
        self.pulls = [parse_answer(a) for a in args.pull.split(",")] if args.pull else []
        self.lock = threading.Lock()
        self.subscriptions = {}  # id -> (lifetime, expiry)
        self.next_id = 0
        self.counts = {"live": 0, "most_live": 0, "refused": 0, "subscribed": 0, "unsubscribed": 0}

    def fixture(self, name, host, port, token):
        if name == "-":
            return b""
        with open(os.path.join(self.fixtures, name), encoding="utf-8") as f:
            text = f.read()
        # The token goes into addresses: percent-escaped, so any text stays XML and a URL.
        quoted = urllib.parse.quote(token, safe="")
        return text.replace("{host}", host).replace("{port}", str(port)).replace("{token}", quoted).encode()

    def expire(self):
        now = time.monotonic()
        for key in [k for k, (_, expiry) in self.subscriptions.items() if expiry <= now]:
            del self.subscriptions[key]
        self.counts["live"] = len(self.subscriptions)

    def save_state(self):
        if not self.args.state:
            return
        temporary = self.args.state + ".tmp"
        with open(temporary, "w") as f:
            json.dump(self.counts, f)
        os.replace(temporary, self.args.state)

    def record(self, entry):
        if not self.args.record:
            return
        with self.lock:
            with open(self.args.record, "a") as f:
                f.write(json.dumps(entry) + "\n")


def verify(root, user, password):
    token = find_local(root, "UsernameToken")
    if token is None:
        return False, ""
    fields = {local(child.tag): (child.text or "") for child in token}
    name = fields.get("Username", "")
    try:
        nonce = base64.b64decode(fields.get("Nonce", ""))
    except ValueError:
        return False, name
    digest = base64.b64encode(hashlib.sha1(nonce + fields.get("Created", "").encode()
                                           + password.encode()).digest()).decode()
    return name == user and digest == fields.get("Password", ""), name


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    camera = None

    def log_message(self, *args):
        pass

    def send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def answer(self, answer, host, port, token):
        kind, name, delay = answer
        if delay:
            time.sleep(delay)
        if kind == "drop":
            self.close_connection = True
            return
        if kind == "silent":
            time.sleep(3600)
            return
        self.send(kind, self.camera.fixture(name, host, port, token))

    def do_GET(self):
        self.camera.record({"op": "GET", "path": self.path, "token": "", "username": "", "auth": False,
                            "authorization": self.headers.get("Authorization", ""), "body": ""})
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="camera"')
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_POST(self):
        camera = self.camera
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        host, port = self.server.server_address[:2]
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            self.send(400, b"not XML")
            return
        body_element = find_local(root, "Body")
        request = body_element[0] if body_element is not None and len(body_element) else None
        op = local(request.tag) if request is not None else ""
        token_element = find_local(request, "ProfileToken") if request is not None else None
        token = (token_element.text or "") if token_element is not None else ""
        auth, username = verify(root, camera.args.user, camera.args.password) if camera.args.user is not None \
            else (True, "")
        camera.record({"op": op, "path": self.path, "token": token, "username": username, "auth": auth,
                       "authorization": self.headers.get("Authorization", ""),
                       "body": body.decode("utf-8", "replace")})
        if not auth:
            self.send(401, b"")
            return
        answer = camera.answers.get(op + ":" + token) or camera.answers.get(op)
        if answer is not None:
            self.answer(answer, host, port, token)
            return
        if op == "CreatePullPointSubscription":
            self.subscribe(request, host, port)
        elif op == "PullMessages":
            self.pull(request, host, port)
        elif op == "Unsubscribe":
            self.unsubscribe()
        elif op in DEFAULT_FILES:
            self.send(200, camera.fixture(DEFAULT_FILES[op], host, port, token))
        else:
            self.send(400, (ENVELOPE % (FAULT % "unknown request")).encode())

    def subscription_id(self):
        match = re.fullmatch(r"/onvif/subscription/(\d+)", self.path)
        return int(match.group(1)) if match else None

    def subscribe(self, request, host, port):
        camera = self.camera
        lifetime = seconds(find_local(request, "InitialTerminationTime").text
                           if find_local(request, "InitialTerminationTime") is not None else "", 60.0)
        with camera.lock:
            camera.expire()
            if len(camera.subscriptions) >= camera.args.subscription_limit:
                camera.counts["refused"] += 1
                camera.save_state()
                refused = True
            else:
                refused = False
                camera.next_id += 1
                camera.subscriptions[camera.next_id] = (lifetime, time.monotonic() + lifetime)
                camera.counts["subscribed"] += 1
                camera.expire()
                camera.counts["most_live"] = max(camera.counts["most_live"], camera.counts["live"])
                camera.save_state()
                number = camera.next_id
        if refused:
            self.send(500, (ENVELOPE % (FAULT % "too many subscriptions")).encode())
            return
        now = datetime.datetime.now(datetime.timezone.utc)
        end = now + datetime.timedelta(seconds=lifetime)
        self.send(200, (ENVELOPE % (
            "<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference>"
            "<wsa:Address>http://%s:%d/onvif/subscription/%d</wsa:Address></tev:SubscriptionReference>"
            "<wsnt:CurrentTime>%s</wsnt:CurrentTime><wsnt:TerminationTime>%s</wsnt:TerminationTime>"
            "</tev:CreatePullPointSubscriptionResponse>" % (
                host, port, number, now.strftime("%Y-%m-%dT%H:%M:%SZ"), end.strftime("%Y-%m-%dT%H:%M:%SZ")))
        ).encode())

    def alive(self, number):
        camera = self.camera
        with camera.lock:
            camera.expire()
            camera.save_state()
            if number not in camera.subscriptions:
                return False
            lifetime, _ = camera.subscriptions[number]
            camera.subscriptions[number] = (lifetime, time.monotonic() + lifetime)
            return True

    def pull(self, request, host, port):
        camera = self.camera
        number = self.subscription_id()
        if number is None or not self.alive(number):
            self.send(500, (ENVELOPE % (FAULT % "no such subscription")).encode())
            return
        with camera.lock:
            scripted = camera.pulls.pop(0) if camera.pulls else None
        if scripted is not None:
            self.answer(scripted, host, port, "")
            return
        timeout_element = find_local(request, "Timeout")
        time.sleep(seconds(timeout_element.text if timeout_element is not None else "", 60.0))
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        self.alive(number)
        self.send(200, (ENVELOPE % (
            "<tev:PullMessagesResponse><tev:CurrentTime>%s</tev:CurrentTime>"
            "<tev:TerminationTime>%s</tev:TerminationTime></tev:PullMessagesResponse>" % (now, now))).encode())

    def unsubscribe(self):
        camera = self.camera
        number = self.subscription_id()
        with camera.lock:
            known = number in camera.subscriptions
            if known:
                del camera.subscriptions[number]
                camera.counts["unsubscribed"] += 1
            camera.expire()
            camera.save_state()
        if known:
            self.send(200, (ENVELOPE % "<wsnt:UnsubscribeResponse/>").encode())
        else:
            self.send(500, (ENVELOPE % (FAULT % "no such subscription")).encode())


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--record")
    parser.add_argument("--state")
    parser.add_argument("--answer", action="append", default=[])
    parser.add_argument("--pull", default="")
    parser.add_argument("--subscription-limit", type=int, default=1000)
    parser.add_argument("--fixtures", default=os.path.join(HERE, "onvif"))
    args = parser.parse_args()
    Handler.camera = Camera(args)
    server = Server((args.bind, args.port), Handler)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
