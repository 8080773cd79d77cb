#!/usr/bin/python3
"""Stand-in for the cloud service that the hub's cloud link talks to.

It plays the registration server and the app server (each on its own port, since the
hub tells them apart by port), the web API's error-report route, and answers a
line-based JSON control channel through which a test sets behaviours, injects frames
and waits for what the hub sent. It has its own frame codec on purpose: it must not
share the hub's mistakes.

Run it with Debian's /usr/bin/python3 (python3-cryptography). It prints
  READY {"register":P,"app":P,"http":P,"control":P}
on stdout once every port listens; nothing else is ever written to stdout.

The registration and app servers have RSA keys of their own, as the service's may.
For a run of the real hub against it, fix the ports and keep the keys, for example:
  /usr/bin/python3 cloud_server.py --register-port 18004 --app-port 18005 \
      --http-port 18080 --control-port 18099 --private-key /tmp/svc.pem \
      --app-private-key /tmp/svc-app.pem --log-events
and point the hub's registration settings at 127.0.0.1:18004. The control channel takes
one JSON object a line, e.g. {"op":"wait","match":{"event":"frame","cmd":18},"timeout":30}.
"""

import argparse
import asyncio
import hashlib
import json
import os
import secrets
import select
import signal
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SOF = 0xFF
HEART_BEAT_SIGN = 0xFE
MARK_RSA = 0xFF
MARK_AES = 0xFE
MARK_PLAIN = 0xFD
OUTER_HEAD = 6
INNER_HEAD = 18
MAX_BODY = 1024 * 1024
RSA_BLOCK = 128
SERVER_DEST = 0xFFFFFFFF
SEQ_LIMIT = 100000000

MARK_NAMES = {"rsa": MARK_RSA, "aes": MARK_AES, "plain": MARK_PLAIN}

# Commands the default script knows by name (the hub's vocabulary).
CMD_NET_ERROR = 0x00
CMD_HEART_BEAT = 0x01
CMD_GET_ADDR_ID = 0x02
CMD_GET_ADDR_INFO = 0x03
CMD_GET_SERVER_INFO = 0x05
CMD_USER_LOGIN = 0x11
CMD_USER_RELOGIN = 0x12
CMD_AUTH_KEY_SAVE = 0x1E
CMD_HUB_INFO = 0x7E
# The second link: its login (RSA only), and the media frames that are all it carries.
CMD_CREATE_CAMERA_CHANNEL = 0x5A
MEDIA_COMMANDS = (0x54, 0x5D)
SECOND_ROLE = "second"
# The account-list requests: the account key answered and the reply member holding it.
LIST_REPLIES = {0x66: ("schedules", "data"), 0x24: ("cameras", "list"),
                0x83: ("storage_plans", "list"), 0x87: ("pay_plans", "list")}
CMD_BINDED_PLAN = 0xB3
# The key requests: the account key whose fields are answered beside the status.
KEY_REPLIES = {0xB1: "s3_keys", 0x88: "drive_tokens"}
# Requests that the service acknowledges with a bare {"status":1} until a test needs more.
ACKNOWLEDGED = {0x22, 0xB0}


class FrameError(Exception):
    pass


# ---------------------------------------------------------------- codec

def xor_check(data):
    value = 0
    for b in data:
        value ^= b
    return value


def aes_cipher(key):
    if len(key) not in (16, 24, 32):
        raise FrameError("aes key of %d bytes" % len(key))
    return Cipher(algorithms.AES(key), modes.CBC(bytes(16)))


def aes_encrypt(key, plain):
    n = 16 - len(plain) % 16
    enc = aes_cipher(key).encryptor()
    return enc.update(plain + bytes([n]) * n) + enc.finalize()


def aes_decrypt(key, body):
    # The hub always pads, so anything but whole blocks with sound padding is its fault.
    if not body or len(body) % 16:
        raise FrameError("aes body of %d bytes" % len(body))
    dec = aes_cipher(key).decryptor()
    plain = dec.update(body) + dec.finalize()
    n = plain[-1]
    if n < 1 or n > 16 or plain[-n:] != bytes([n]) * n:
        raise FrameError("aes padding")
    return plain[:-n]


class RsaKey:
    """The service's RSA-1024 key; raw blocks without padding, as the hub uses them."""

    def __init__(self, private_key):
        self.private_key = private_key
        numbers = private_key.private_numbers()
        self.n = numbers.public_numbers.n
        self.e = numbers.public_numbers.e
        self.d = numbers.d
        if self.n.bit_length() != 1024:
            raise ValueError("the service key must be RSA-1024")
        self.public_pem = private_key.public_key().public_bytes(
            serialization.Encoding.PEM,
            serialization.PublicFormat.SubjectPublicKeyInfo).decode()

    @staticmethod
    def load_or_make(path):
        if path and os.path.exists(path):
            with open(path, "rb") as f:
                return RsaKey(serialization.load_pem_private_key(f.read(), password=None))
        key = RsaKey(rsa.generate_private_key(public_exponent=65537, key_size=1024))
        if path:
            pem = key.private_key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                serialization.NoEncryption())
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "wb") as f:
                f.write(pem)
        return key

    def _apply(self, data, exponent):
        if not data or len(data) % RSA_BLOCK:
            raise FrameError("rsa body of %d bytes" % len(data))
        out = bytearray()
        for i in range(0, len(data), RSA_BLOCK):
            value = int.from_bytes(data[i:i + RSA_BLOCK], "big")
            if value >= self.n:
                raise FrameError("rsa block not below the modulus")
            out += pow(value, exponent, self.n).to_bytes(RSA_BLOCK, "big")
        return bytes(out)

    def encrypt(self, plain):
        fill = -len(plain) % RSA_BLOCK
        return self._apply(plain + bytes(fill), self.e)

    def decrypt(self, body):
        return self._apply(body, self.d)


def inner_message(seq, src, dst, cmd, typ, payload, plen=None):
    return struct.pack(">IIIBBI", seq & 0xFFFFFFFF, src & 0xFFFFFFFF, dst & 0xFFFFFFFF,
                       cmd & 0xFF, typ & 0xFF,
                       (len(payload) if plen is None else plen) & 0xFFFFFFFF) + payload


def outer_frame(mark, body, length=None, bad_check=False):
    head = bytes([SOF, mark & 0xFF]) + struct.pack(
        ">I", (len(body) if length is None else length) & 0xFFFFFFFF)
    frame = head + body
    check = xor_check(frame)
    return frame + bytes([check ^ 0x5A if bad_check else check])


class FrameReader:
    """Joins received pieces into frames. Yields ("frame", mark, body), ("sign",) or
    ("error", reason, dropped_bytes); after an error the buffered bytes are dropped."""

    def __init__(self):
        self.buffer = bytearray()

    def feed(self, data):
        self.buffer += data
        out = []
        while self.buffer:
            if self.buffer[0] == HEART_BEAT_SIGN:
                del self.buffer[0]
                out.append(("sign",))
                continue
            if self.buffer[0] != SOF:
                out.append(("error", "framing", self._drop()))
                break
            if len(self.buffer) < OUTER_HEAD + 1:
                break
            length = struct.unpack(">I", self.buffer[2:6])[0]
            if length > MAX_BODY:
                out.append(("error", "length %d" % length, self._drop()))
                break
            if len(self.buffer) < length + OUTER_HEAD + 1:
                break
            frame = bytes(self.buffer[:length + OUTER_HEAD + 1])
            if xor_check(frame) != 0:
                out.append(("error", "check byte", self._drop()))
                break
            del self.buffer[:len(frame)]
            out.append(("frame", frame[1], frame[OUTER_HEAD:-1]))
        return out

    def _drop(self):
        dropped = bytes(self.buffer)
        self.buffer.clear()
        return dropped


# The web API's answers: "/client_log" gets status and body, "/dns_lookup" (the look-up,
# whose raw query the "http" event's path keeps) gets dns_status and dns_body, followed by
# dns_pad blank bytes (an answer as long as a test needs).
DEFAULT_HTTP_BEHAVIOUR = {"status": 200, "delay": 0.0, "body": "OK", "dns_status": 200, "dns_body": "[]",
                          "dns_pad": 0}


def payload_fields(payload):
    """The payload as the event records it: text when it is UTF-8, its JSON when it parses."""
    fields = {"payload_hex": payload.hex()}
    try:
        text = payload.decode("utf-8")
    except UnicodeDecodeError:
        return fields
    fields["payload"] = text
    try:
        fields["json"] = json.loads(text)
    except ValueError:
        pass
    return fields


def subset_match(pattern, value):
    if isinstance(pattern, dict):
        return isinstance(value, dict) and all(
            k in value and subset_match(v, value[k]) for k, v in pattern.items())
    return pattern == value


def compact(obj):
    # The hub's writer ends its compact JSON texts with a newline; so does the service.
    return json.dumps(obj, separators=(",", ":")) + "\n"


def md5_hex(text):
    return hashlib.md5(text.encode()).hexdigest()


# ---------------------------------------------------------------- the server

DEFAULT_ROLE_BEHAVIOUR = {
    "accept": "normal",       # normal | refuse | close | silent | hang
    "heartbeat": "sign",      # sign (lone 0xFE) | frame (0x01 type 1 "{}") | none
    "reply_mark": "auto",     # auto (AES once the connection has a key, else plain) | plain | aes | <number>
    "split": [],              # offsets at which every written frame is cut
    "split_delay": 0.0,       # seconds between the pieces
    "split_step": False,      # pieces wait for the control op "step" instead of a delay
    "pause_read": False,      # stop reading (the peer's writes back up)
    "rcvbuf": 0,              # receive buffer of new links in bytes (0: the system's)
}


class Connection:
    def __init__(self, cid, role, port, reader, writer):
        self.id = cid
        self.role = role
        self.port = port
        self.reader = reader
        self.writer = writer
        self.frames = FrameReader()
        self.aes_key = None
        self.hub_addr_id = 0
        self.write_lock = asyncio.Lock()
        self.readable = asyncio.Event()
        self.readable.set()
        self.steps = asyncio.Queue()
        self.closed = False
        self.logged_in = False  # a second link whose 0x5A login was accepted


class Listener:
    """One listening port with a role. Refuse closes the socket; hang keeps it bound with a
    full accept queue so that new connects never complete their handshake."""

    def __init__(self, app, role, host, port, handler, limit=65536):
        self.app = app
        self.limit = limit
        self.role = role
        self.host = host
        self.port = port
        self.handler = handler
        self.server = None
        self.hang_socket = None
        self.fillers = []
        self.state = "closed"

    def _bound_socket(self, backlog):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((self.host, self.port))
        sock.listen(backlog)
        self.port = sock.getsockname()[1]
        return sock

    async def open(self):
        self._unhang()
        if self.server is None:
            sock = self._bound_socket(64)
            self.server = await asyncio.start_server(self.handler, sock=sock, limit=self.limit)
        self.state = "open"

    async def refuse(self):
        self._unhang()
        await self._close_server()
        self.state = "refuse"

    async def hang(self):
        if self.state == "hang":
            return
        await self._close_server()
        self.hang_socket = self._bound_socket(0)
        # Fill the accept queue: once it is full the kernel drops further handshakes.
        for _ in range(16):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex((self.host, self.port))
            self.fillers.append(filler)
            _, writable, _ = select.select([], [filler], [], 0.3)
            if not writable:
                break
        self.state = "hang"

    async def _close_server(self):
        if self.server is not None:
            self.server.close()
            await self.server.wait_closed()
            self.server = None

    def _unhang(self):
        for s in self.fillers:
            s.close()
        self.fillers = []
        if self.hang_socket is not None:
            self.hang_socket.close()
            self.hang_socket = None

    async def close(self):
        self._unhang()
        await self._close_server()
        self.state = "closed"


class CloudServer:
    def __init__(self, args, key, app_key):
        self.args = args
        self.key = key          # the registration server's
        self.app_key = app_key  # the app server's: each role has its own, as the service has
        self.server_id = args.server_id
        self.started = time.monotonic()
        self.events = []
        self.waiters = []
        self.connections = {}
        self.next_conn = 1
        self.seq = 0
        self.listeners = {}
        self.http = None
        self.control = None
        self.http_behaviour = dict(DEFAULT_HTTP_BEHAVIOUR)
        self.behaviour = {}
        self.overrides = []
        self.addr_ids = {}
        self.next_addr_id = 100001
        self.account = {}
        self.session_key = None  # the key of the last login, for links that have none yet
        self.stop_event = asyncio.Event()
        self.reset_state()

    def reset_state(self):
        # "second": the links that logged in with 0x5A on an app port (the hub's second link).
        self.behaviour = {role: dict(DEFAULT_ROLE_BEHAVIOUR)
                          for role in list(self.listeners) + ["register", "app", SECOND_ROLE]}
        self.http_behaviour = dict(DEFAULT_HTTP_BEHAVIOUR)
        self.overrides = []
        self.session_key = None
        self.account = {
            "email": self.args.email,
            "password": self.args.password,
            "auth_code": self.args.auth_code,
            "role": "admin",
            "camera_key": secrets.token_hex(16),
            "user_id": 4242,
            "account_id": 77,
            "server_key": secrets.token_hex(16),
            "device_key": "",       # the hub form of the camera key, once escrowed (0x1E)
            "check_token": False,   # refuse token logins with tokens the service never issued
            "tokens": [],
            # The account's lists, set by a test ("account" op); unset (None) answers a
            # bare {"status":1}. Cameras (this hub's and others', by "hub_id"), schedules,
            # storage plans, pay plans, bound plans by device id, the S3 upload keys and
            # the Drive tokens.
            "cameras": None,
            "schedules": None,
            "storage_plans": None,
            "pay_plans": None,
            "binded_plans": None,
            "s3_keys": None,
            "drive_tokens": None,
        }

    # ------------------------------------------------------------ events

    def record(self, event, **fields):
        entry = {"n": len(self.events), "event": event,
                 "t": round(time.monotonic() - self.started, 4)}
        entry.update(fields)
        self.events.append(entry)
        if self.args.log_events:
            print(json.dumps(entry), file=sys.stderr, flush=True)
        waiters, self.waiters = self.waiters, []
        for fut in waiters:
            if not fut.done():
                fut.set_result(None)
        return entry

    def matching(self, match, since):
        return [e for e in self.events[since:] if subset_match(match, e)]

    async def wait_for(self, match, since, count, timeout):
        deadline = time.monotonic() + timeout
        while True:
            found = self.matching(match, since)
            if len(found) >= count:
                return found
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            fut = asyncio.get_running_loop().create_future()
            self.waiters.append(fut)
            try:
                await asyncio.wait_for(fut, remaining)
            except asyncio.TimeoutError:
                pass

    # ------------------------------------------------------------ listeners

    async def add_listener(self, role, port=0):
        # A small stream buffer: a link whose reading is paused backs up at once.
        listener = Listener(self, role, self.args.host, port,
                            lambda r, w, role=role: self.serve(role, r, w), limit=4096)
        await listener.open()
        self.listeners[role] = listener
        self.behaviour.setdefault(role, dict(DEFAULT_ROLE_BEHAVIOUR))
        self.record("listen", role=role, port=listener.port)
        return listener.port

    async def apply_accept(self, role):
        listener = self.listeners.get(role)
        if listener is None:
            return
        mode = self.behaviour[role]["accept"]
        if mode == "refuse":
            await listener.refuse()
        elif mode == "hang":
            await listener.hang()
        else:
            await listener.open()

    # ------------------------------------------------------------ frame connections

    async def serve(self, role, reader, writer):
        sock = writer.get_extra_info("socket")
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.behaviour[role]["rcvbuf"]:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(self.behaviour[role]["rcvbuf"]))
        conn = Connection(self.next_conn, role, self.listeners[role].port, reader, writer)
        self.next_conn += 1
        self.connections[conn.id] = conn
        peer = writer.get_extra_info("peername")
        self.record("connect", conn=conn.id, role=role, port=conn.port,
                    peer="%s:%d" % peer[:2])
        mode = self.behaviour[role]["accept"]
        reason = "peer"
        try:
            if mode == "close":
                reason = "server"
                return
            while True:
                if self.behaviour[conn.role]["pause_read"]:
                    conn.readable.clear()
                await conn.readable.wait()
                data = await reader.read(65536)
                if not data:
                    break
                # Bytes that came as reading paused wait too; a link closed meanwhile never
                # reads them.
                while self.behaviour[role]["pause_read"] and not conn.closed:
                    conn.readable.clear()
                    await conn.readable.wait()
                if conn.closed:
                    break
                for item in conn.frames.feed(data):
                    self.on_item(conn, item)
        except (ConnectionError, OSError):
            reason = "reset"
        finally:
            if not conn.closed:
                conn.closed = True
                self.record("close", conn=conn.id, role=conn.role, by=reason,
                            pending=len(conn.frames.buffer))
            self.connections.pop(conn.id, None)
            writer.close()

    async def close_connection(self, conn):
        if conn.closed:
            return
        conn.closed = True
        self.record("close", conn=conn.id, role=conn.role, by="server",
                    pending=len(conn.frames.buffer))
        conn.writer.close()
        conn.readable.set()

    def on_item(self, conn, item):
        if item[0] == "sign":
            self.record("sign", conn=conn.id, role=conn.role)
            return
        if item[0] == "error":
            self.record("bad", conn=conn.id, role=conn.role, reason=item[1],
                        dropped=len(item[2]))
            return
        _, mark, body = item
        try:
            if mark == MARK_RSA:
                inner = self.key_for(conn.role).decrypt(body)
            elif mark == MARK_AES:
                # A new link may carry AES frames before its login: the service knows the
                # hub's key from its last login.
                key = conn.aes_key or self.session_key
                if key is None:
                    raise FrameError("aes frame before any session key")
                inner = aes_decrypt(key, body)
            else:
                inner = body
            if len(inner) < INNER_HEAD:
                raise FrameError("inner message of %d bytes" % len(inner))
            seq, src, dst, cmd, typ, plen = struct.unpack(">IIIBBI", inner[:INNER_HEAD])
            rest = inner[INNER_HEAD:]
            if plen > len(rest):
                raise FrameError("payload length %d beyond the body" % plen)
            tail = rest[plen:]
            if tail and (mark != MARK_RSA or any(tail)):
                raise FrameError("%d bytes after the payload" % len(tail))
            payload = rest[:plen]
        except FrameError as e:
            self.record("bad", conn=conn.id, role=conn.role, reason=str(e), mark=mark,
                        body_len=len(body))
            return
        if src:
            conn.hub_addr_id = src
        fields = payload_fields(payload)
        request = fields.get("json")
        if cmd in (CMD_USER_LOGIN, CMD_USER_RELOGIN) and typ == 0 and isinstance(request, dict):
            # The hub tells the service its session key as the login's token.
            try:
                conn.aes_key = bytes.fromhex(str(request.get("token", "")))
            except ValueError:
                conn.aes_key = None
            if conn.aes_key:
                self.session_key = conn.aes_key
        if cmd == CMD_CREATE_CAMERA_CHANNEL and typ == 0 and conn.role != "register":
            self.second_link_login(conn, mark, request)
        if conn.role == SECOND_ROLE:
            fields["logged_in"] = conn.logged_in
            if cmd in MEDIA_COMMANDS:
                # Media is recorded by its head only: a stream would fill the event list.
                fields = {"payload_head_hex": payload[:32].hex(), "logged_in": conn.logged_in}
        answer = self.plan_answer(conn, cmd, typ, request, payload)
        if cmd == CMD_CREATE_CAMERA_CHANNEL and conn.role == SECOND_ROLE:
            # An override may answer another status: the link is logged in as answered.
            try:
                conn.logged_in = answer[0] == "reply" and json.loads(answer[1]).get("status") == 1
            except (ValueError, AttributeError):
                conn.logged_in = False
        self.record("frame", conn=conn.id, role=conn.role, mark=mark, body_len=len(body),
                    seq=seq, src=src, dst=dst, cmd=cmd, type=typ, plen=plen,
                    answer=answer[0], **fields)
        if answer[0] == "reply":
            asyncio.get_running_loop().create_task(
                self.send_reply(conn, seq, src, cmd, answer[1], answer[2]))
        elif answer[0] == "sign":
            asyncio.get_running_loop().create_task(self.send_sign(conn, answer[2]))
        elif answer[0] == "none" and len(answer) > 2 and answer[2].get("close_after"):
            # A request it does not answer (the clip notice): the link closes right after reading it.
            asyncio.get_running_loop().create_task(self.close_connection(conn))

    def second_link_login(self, conn, mark, req):
        """A 0x5A login turns an app link into a second link. Accepted only RSA-sealed with
        the members the hub sends: userId (number), token (the session key in hex),
        socketId (text), socketType 2 and socket_version 2."""
        conn.role = SECOND_ROLE
        req = req if isinstance(req, dict) else {}
        key = None
        try:
            key = bytes.fromhex(str(req.get("token", "")))
        except ValueError:
            pass
        conn.logged_in = (mark == MARK_RSA and isinstance(req.get("userId"), int)
                          and key is not None and len(key) == 16
                          and isinstance(req.get("socketId"), str) and req.get("socketId") != ""
                          and req.get("socketType") == 2 and req.get("socket_version") == 2)
        if conn.logged_in:
            conn.aes_key = key

    def key_for(self, role):
        # Every app server (extra ones included) shares the app key.
        return self.key if role == "register" else self.app_key

    # ------------------------------------------------------------ the script

    def take_override(self, conn, cmd):
        for ov in self.overrides:
            if ov.get("cmd") != cmd or ov.get("role", conn.role) != conn.role:
                continue
            if "times" in ov:
                ov["times"] -= 1
                if ov["times"] <= 0:
                    self.overrides.remove(ov)
            return ov
        return {}

    def plan_answer(self, conn, cmd, typ, request, payload):
        """What the service does with one received frame: ("none",), ("silent",),
        ("sign", b"", options) or ("reply", payload_bytes, options)."""
        if typ != 0:
            return ("none",)
        behaviour = self.behaviour[conn.role]
        if behaviour["accept"] == "silent":
            return ("silent",)
        ov = self.take_override(conn, cmd)
        if ov.get("reply") is False:
            return ("none", b"", ov)
        if cmd == CMD_HEART_BEAT and "raw" not in ov and "answer" not in ov:
            policy = ov.get("heartbeat", behaviour["heartbeat"])
            if policy == "sign":
                return ("sign", b"", ov)
            if policy == "none":
                return ("none",)
            return ("reply", b"{}", ov)
        if "raw" in ov:
            return ("reply", ov["raw"].encode(), ov)
        if "answer" in ov:
            reply = ov["answer"]
        else:
            reply = self.default_reply(conn, cmd, request if isinstance(request, dict) else {})
            if reply is None:
                return ("none", b"", ov)
        reply = dict(reply)
        if "status" in ov:
            reply["status"] = ov["status"]
        for key in ov.get("remove", []):
            reply.pop(key, None)
        for key, value in ov.get("members", {}).items():
            reply[key] = value
        return ("reply", compact(reply).encode(), ov)

    def default_reply(self, conn, cmd, req):
        acc = self.account
        if cmd == CMD_GET_ADDR_ID:
            uuid = str(req.get("uuid", ""))
            if uuid not in self.addr_ids:
                self.addr_ids[uuid] = self.next_addr_id
                self.next_addr_id += 1
            return {"status": 1, "addrId": self.addr_ids[uuid], "publicKey": self.key.public_pem}
        if cmd == CMD_GET_SERVER_INFO:
            if "email" in req and (req.get("email") != acc["email"]
                                   or req.get("password") != acc["password"]):
                return {"status": 0, "message": "wrong e-mail or password"}
            return {"status": 1, "serverInfo": {"server_ip": self.args.host,
                                                "server_port": self.listeners["app"].port}}
        if cmd == CMD_GET_ADDR_INFO:
            return {"status": 1, "info": {"public_key": self.app_key.public_pem},
                    "web_protocol": "http",
                    "web_domain": "%s:%d" % (self.args.host, self.http.port)}
        if cmd == CMD_USER_LOGIN:
            if req.get("email") != acc["email"] or req.get("password") != acc["password"]:
                return {"status": 0, "message": "wrong e-mail or password"}
            return self.login_reply(req, with_user_form=True)
        if cmd == CMD_USER_RELOGIN:
            if acc["check_token"] and req.get("token") not in acc["tokens"]:
                return {"status": 0, "code": 102, "message": "unknown token"}
            return self.login_reply(req, with_user_form=False)
        if cmd == CMD_HUB_INFO:
            hub = req.get("hubInfo") if isinstance(req.get("hubInfo"), dict) else {}
            cam = req.get("cameraInfo") if isinstance(req.get("cameraInfo"), dict) else {}
            return {"status": 1,
                    "cameraInfo": dict(cam, id=5001, camera_id=5001),
                    "hubInfo": dict(hub, id=6001)}
        if cmd == CMD_AUTH_KEY_SAVE:
            acc["device_key"] = str(req.get("deviceKey", ""))
            return {"status": 1}
        if cmd in LIST_REPLIES:
            key, member = LIST_REPLIES[cmd]
            return {"status": 1} if acc[key] is None else {"status": 1, member: acc[key]}
        if cmd == CMD_BINDED_PLAN:
            plans = acc["binded_plans"] if isinstance(acc["binded_plans"], dict) else {}
            return dict(plans.get(str(req.get("DID", "")), {}), status=1)
        if cmd in KEY_REPLIES:
            fields = acc[KEY_REPLIES[cmd]]
            return dict(fields if isinstance(fields, dict) else {}, status=1)
        if cmd in ACKNOWLEDGED:
            return {"status": 1}
        if cmd == CMD_CREATE_CAMERA_CHANNEL and conn.role == SECOND_ROLE:
            return {"status": 1 if conn.logged_in else 0}
        return None

    def login_reply(self, req, with_user_form):
        acc = self.account
        token = str(req.get("token", ""))
        if token and token not in acc["tokens"]:
            acc["tokens"].append(token)
        key_text = acc["camera_key"] + md5_hex(acc["camera_key"])
        user_info = {"auth_key": "", "role": acc["role"]}
        if with_user_form and not acc["device_key"]:
            aes_key = md5_hex(acc["auth_code"]).encode()
            user_info["auth_key"] = aes_encrypt(aes_key, key_text.encode()).hex()
        reply = {
            "status": 1,
            "socketId": "sock-%d" % secrets.randbelow(1 << 30),
            "mode": int(req.get("mode", 3) or 3),
            "token": token,
            "userId": acc["user_id"],
            "accountInfo": {"id": acc["account_id"], "name": "test account",
                            "date_created": "2024-01-01 00:00:00",
                            "date_updated": "2024-01-01 00:00:00",
                            "server_key": acc["server_key"], "ftp_password": "",
                            "recording_type": "local", "timezone": "UTC"},
            "configInfo": {"heartBeatTimeoutV2": 10000, "socketTimeoutV2": 30000,
                           "heartBeatResTimeoutV2": 5000, "heartBeatTryCountV2": 4},
            "planList": [],
            "ice_servers": [],
            "userInfo": user_info,
            "authInfo": {"auth_key": acc["device_key"]} if acc["device_key"] else None,
            "modeInfo": {"camera_parameters": {},
                         "cameraInfo": {"id": 5001, "name": "hub camera", "is_live": 0},
                         "hubInfo": {"id": 6001, "name": "hub", "type": 2}},
        }
        return reply

    # ------------------------------------------------------------ writing

    def resolve_mark(self, conn, mark):
        if mark is None or mark == "auto":
            return MARK_AES if conn.aes_key else MARK_PLAIN
        if isinstance(mark, str):
            return MARK_NAMES[mark]
        return int(mark) & 0xFF

    def build(self, conn, cmd, typ, payload, opts, seq):
        mark = self.resolve_mark(conn, opts.get("mark", self.behaviour[conn.role]["reply_mark"]))
        inner = inner_message(seq, opts.get("src", self.server_id),
                              opts.get("dst", conn.hub_addr_id), cmd, opts.get("type", typ),
                              payload, opts.get("plen"))
        if mark == MARK_RSA:
            body = self.key.encrypt(inner)
        elif mark == MARK_AES:
            key = (bytes.fromhex(opts["key_hex"]) if "key_hex" in opts
                   else conn.aes_key or self.session_key)
            if not key:
                raise FrameError("no session key for an AES frame")
            body = aes_encrypt(key, inner)
        else:
            body = inner
        return outer_frame(mark, body, opts.get("length"), opts.get("bad_check", False))

    async def send_sign(self, conn, opts):
        delay = float(opts.get("delay", 0))
        if delay > 0:
            await asyncio.sleep(delay)
        await self.write(conn, bytes([HEART_BEAT_SIGN]), opts, "sign")

    async def send_reply(self, conn, seq, requester, cmd, payload, opts):
        delay = float(opts.get("delay", 0))
        if delay > 0:
            await asyncio.sleep(delay)
        try:
            data = self.build(conn, cmd, 1, payload, dict({"dst": requester}, **opts),
                              opts.get("seq", seq))
        except FrameError as e:
            self.record("send_error", conn=conn.id, cmd=cmd, reason=str(e))
            return
        await self.write(conn, data, opts, "reply", cmd=cmd, seq=opts.get("seq", seq))
        if opts.get("close_after"):
            await self.close_connection(conn)

    async def write(self, conn, data, opts, what, **fields):
        behaviour = self.behaviour[conn.role]
        offsets = opts.get("split", behaviour["split"])
        delay = float(opts.get("split_delay", behaviour["split_delay"]))
        step = opts.get("split_step", behaviour["split_step"])
        cuts = sorted({o for o in offsets if 0 < o < len(data)})
        pieces = [data[a:b] for a, b in zip([0] + cuts, cuts + [len(data)])]
        async with conn.write_lock:
            if conn.closed:
                return
            try:
                for i, piece in enumerate(pieces):
                    if i and step:
                        self.record("step_wait", conn=conn.id, piece=i)
                        await conn.steps.get()
                    elif i and delay > 0:
                        await asyncio.sleep(delay)
                    conn.writer.write(piece)
                    await conn.writer.drain()
            except (ConnectionError, OSError) as e:
                self.record("send_error", conn=conn.id, reason=str(e), **fields)
                return
        self.record("sent", conn=conn.id, role=conn.role, what=what, bytes_hex=data.hex(),
                    pieces=[len(p) for p in pieces], **fields)

    def pick_connection(self, req):
        if "conn" in req:
            return self.connections.get(req["conn"])
        open_conns = [c for c in self.connections.values()
                      if not c.closed and req.get("role", c.role) == c.role]
        return open_conns[-1] if open_conns else None

    def next_seq(self):
        seq = self.seq
        self.seq = 1 if self.seq >= SEQ_LIMIT else self.seq + 1
        return seq

    # ------------------------------------------------------------ web API

    async def serve_http(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    return
                method, path, _ = (line.decode("latin-1").rstrip("\r\n").split(" ", 2) + ["", ""])[:3]
                headers = {}
                while True:
                    h = await reader.readline()
                    if h in (b"\r\n", b"\n", b""):
                        break
                    name, _, value = h.decode("latin-1").partition(":")
                    headers[name.strip().lower()] = value.strip()
                if headers.get("expect", "").lower() == "100-continue":
                    writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                body = await reader.readexactly(int(headers.get("content-length", "0") or 0))
                fields = payload_fields(body)
                fields.pop("payload_hex")
                self.record("http", method=method, path=path,
                            content_type=headers.get("content-type", ""), **fields)
                hb = self.http_behaviour
                if hb["delay"] > 0:
                    await asyncio.sleep(hb["delay"])
                status, text = hb["status"], hb["body"].encode()
                if path.split("?", 1)[0] == "/dns_lookup":
                    status, text = hb["dns_status"], hb["dns_body"].encode() + b" " * int(hb.get("dns_pad", 0))
                writer.write(b"HTTP/1.1 %d X\r\nContent-Type: text/plain\r\n"
                             b"Content-Length: %d\r\n\r\n" % (status, len(text)) + text)
                await writer.drain()
        except (ConnectionError, OSError, asyncio.IncompleteReadError, ValueError):
            pass
        finally:
            writer.close()

    # ------------------------------------------------------------ control channel

    async def serve_control(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    return
                try:
                    req = json.loads(line)
                    if not isinstance(req, dict):
                        raise ValueError("a request is a JSON object")
                    reply = await self.control_op(req)
                except Exception as e:  # a bad request must not end the fixture
                    reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
                writer.write((json.dumps(reply) + "\n").encode())
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    def ports(self):
        out = {role: l.port for role, l in self.listeners.items()}
        out["http"] = self.http.port
        out["control"] = self.control.port
        return out

    async def control_op(self, req):
        op = req.get("op")
        if op == "ping":
            return {"ok": True}
        if op == "info":
            return {"ok": True, "ports": self.ports(), "public_key": self.key.public_pem,
                    "app_public_key": self.app_key.public_pem,
                    "server_id": self.server_id, "account": self.account,
                    "events": len(self.events)}
        if op == "set":
            role = req.get("role")
            settings = {k: v for k, v in req.items() if k not in ("op", "role")}
            if role == "http":
                self.http_behaviour.update(settings)
                if "accept" in settings:
                    await (self.http.refuse() if settings["accept"] == "refuse"
                           else self.http.hang() if settings["accept"] == "hang"
                           else self.http.open())
                return {"ok": True}
            roles = list(self.listeners) if role in (None, "all") else [role]
            for r in roles:
                if r not in self.behaviour:
                    return {"ok": False, "error": "no role %s" % r}
                unknown = set(settings) - set(DEFAULT_ROLE_BEHAVIOUR)
                if unknown:
                    return {"ok": False, "error": "unknown settings %s" % sorted(unknown)}
                self.behaviour[r].update(settings)
                if "accept" in settings:
                    await self.apply_accept(r)
                if not self.behaviour[r]["pause_read"]:
                    for c in self.connections.values():
                        if c.role == r:
                            c.readable.set()
            return {"ok": True}
        if op == "override":
            ov = {k: v for k, v in req.items() if k != "op"}
            if "cmd" not in ov:
                return {"ok": False, "error": "an override needs cmd"}
            self.overrides.insert(0, ov)
            return {"ok": True}
        if op == "clear_overrides":
            self.overrides = []
            return {"ok": True}
        if op == "account":
            for k, v in req.items():
                if k != "op":
                    self.account[k] = v
            return {"ok": True}
        if op == "inject":
            return await self.inject(req)
        if op == "step":
            conn = self.pick_connection(req)
            if conn is None:
                return {"ok": False, "error": "no such connection"}
            conn.steps.put_nowait(None)
            return {"ok": True}
        if op == "close":
            conns = [c for c in list(self.connections.values())
                     if ("conn" not in req or c.id == req["conn"])
                     and req.get("role", c.role) == c.role]
            for c in conns:
                await self.close_connection(c)
            return {"ok": True, "closed": [c.id for c in conns]}
        if op == "events":
            since = int(req.get("since", 0))
            match = req.get("match", {})
            return {"ok": True, "events": self.matching(match, since), "next": len(self.events)}
        if op == "wait":
            found = await self.wait_for(req.get("match", {}), int(req.get("since", 0)),
                                        int(req.get("count", 1)), float(req.get("timeout", 5)))
            if found is None:
                return {"ok": False, "error": "timeout", "next": len(self.events)}
            return {"ok": True, "event": found[-1], "events": found, "next": len(self.events)}
        if op == "add_listener":
            role = req.get("role")
            if not role or role in self.listeners:
                return {"ok": False, "error": "a new role name is needed"}
            port = await self.add_listener(role, int(req.get("port", 0)))
            return {"ok": True, "port": port}
        if op == "reset":
            self.reset_state()
            for role in self.listeners:
                await self.apply_accept(role)
            await self.http.open()
            if req.get("events", True):
                self.events = []
            return {"ok": True}
        if op == "shutdown":
            self.stop_event.set()
            return {"ok": True}
        return {"ok": False, "error": "unknown op %r" % op}

    async def inject(self, req):
        conn = self.pick_connection(req)
        if conn is None:
            return {"ok": False, "error": "no open connection"}
        if "raw_hex" in req:
            data = bytes.fromhex(req["raw_hex"])
            seq = None
        else:
            if "json" in req:
                payload = compact(req["json"]).encode()
            elif "payload_hex" in req:
                payload = bytes.fromhex(req["payload_hex"])
            else:
                payload = str(req.get("payload", "")).encode()
            seq = int(req["seq"]) if "seq" in req else self.next_seq()
            try:
                data = self.build(conn, int(req.get("cmd", 0)), int(req.get("type", 0)),
                                  payload, req, seq)
            except FrameError as e:
                return {"ok": False, "error": str(e)}
        # Stepped pieces wait for "step" calls, so the write runs on its own.
        task = asyncio.get_running_loop().create_task(
            self.write(conn, data, req, "inject", cmd=req.get("cmd"), seq=seq))
        if not req.get("split_step", self.behaviour[conn.role]["split_step"]):
            await task
        return {"ok": True, "conn": conn.id, "bytes_hex": data.hex(), "seq": seq}

    # ------------------------------------------------------------ start and stop

    async def run(self):
        await self.add_listener("register", self.args.register_port)
        await self.add_listener("app", self.args.app_port)
        self.http = Listener(self, "http", self.args.host, self.args.http_port, self.serve_http)
        await self.http.open()
        self.control = Listener(self, "control", self.args.control_host,
                                self.args.control_port, self.serve_control)
        await self.control.open()
        if self.args.public_key_out:
            with open(self.args.public_key_out, "w") as f:
                f.write(self.key.public_pem)
        if self.args.app_public_key_out:
            with open(self.args.app_public_key_out, "w") as f:
                f.write(self.app_key.public_pem)
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, self.stop_event.set)
        if self.args.exit_on_stdin_eof:
            loop.add_reader(sys.stdin.fileno(), self._stdin_readable)
        ports = self.ports()
        sys.stdout.write("READY " + json.dumps(
            {"register": ports["register"], "app": ports["app"], "http": ports["http"],
             "control": ports["control"]}) + "\n")
        sys.stdout.flush()
        # Nothing else may reach stdout: the parent may have stopped reading it.
        sys.stdout = sys.stderr
        await self.stop_event.wait()
        for listener in list(self.listeners.values()) + [self.http, self.control]:
            await listener.close()
        for conn in list(self.connections.values()):
            conn.writer.close()

    def _stdin_readable(self):
        # The parent holds the other end of stdin: its death ends the fixture.
        if not os.read(sys.stdin.fileno(), 4096):
            asyncio.get_running_loop().remove_reader(sys.stdin.fileno())
            self.stop_event.set()


def parse_args(argv):
    p = argparse.ArgumentParser(description="Test stand-in for the hub's cloud service.")
    p.add_argument("--host", default="127.0.0.1", help="address of the frame and HTTP ports")
    p.add_argument("--control-host", default="127.0.0.1")
    p.add_argument("--register-port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--app-port", type=int, default=0)
    p.add_argument("--http-port", type=int, default=0)
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--private-key", default="",
                   help="PEM file of the service key: loaded when it exists, else made and written")
    p.add_argument("--public-key-out", default="", help="write the registration key's public PEM here")
    p.add_argument("--app-private-key", default="",
                   help="PEM file of the app server's key (made when missing); empty: a new key each run")
    p.add_argument("--app-public-key-out", default="", help="write the app server key's public PEM here")
    p.add_argument("--server-id", type=lambda s: int(s, 0), default=SERVER_DEST,
                   help="sender id of the service's frames (not 0)")
    p.add_argument("--email", default="owner@example.test")
    p.add_argument("--password", default="hunter2-test")
    p.add_argument("--auth-code", default="481516")
    p.add_argument("--log-events", action="store_true", help="print every event to stderr")
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="stop when stdin closes (the spawning test died)")
    args = p.parse_args(argv)
    if args.server_id == 0:
        p.error("the sender id must not be 0: the hub ignores such frames")
    return args


def main(argv):
    args = parse_args(argv)
    key = RsaKey.load_or_make(args.private_key)
    app_key = RsaKey.load_or_make(args.app_private_key)
    server = CloudServer(args, key, app_key)
    asyncio.run(server.run())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
