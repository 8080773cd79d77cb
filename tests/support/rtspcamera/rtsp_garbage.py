#!/usr/bin/python3
"""A broken camera for the tests: answers the RTSP handshake (one H.264 track over TCP), then
sends random interleaved frames mixed with stray random bytes, and closes.

Listens on 127.0.0.1 at a port the system picks and prints "READY <url>"; runs until killed.
"""
import os
import random
import socket
import sys

SDP = ("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=cam\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n")


def answer(method, cseq):
    extra, body = "", ""
    if method == "OPTIONS":
        extra = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n"
    elif method == "DESCRIBE":
        body = SDP
        extra = "Content-Type: application/sdp\r\n"
    elif method == "SETUP":
        extra = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 1234\r\n"
    elif method == "PLAY":
        extra = "Session: 1234\r\n"
    return f"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n{extra}Content-Length: {len(body)}\r\n\r\n{body}".encode()


def serve(conn, frames):
    requests = conn.makefile("rb")
    chooser = random.Random(5)
    while True:
        lines = []
        while True:
            line = requests.readline()
            if not line or line in (b"\r\n", b"\n"):
                break
            lines.append(line.decode(errors="replace").strip())
        if not lines:
            return
        method = lines[0].split()[0]
        cseq = next((x.split(":", 1)[1].strip() for x in lines if x.lower().startswith("cseq")), "1")
        conn.sendall(answer(method, cseq))
        if method == "PLAY":
            for _ in range(frames):
                size = chooser.randint(1, 1400)
                conn.sendall(b"$\x00" + size.to_bytes(2, "big") + os.urandom(size) + os.urandom(chooser.randint(0, 50)))
            return


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"READY rtsp://127.0.0.1:{listener.getsockname()[1]}/cam", flush=True)
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, frames)
        except OSError:
            pass
        conn.close()


if __name__ == "__main__":
    main()
