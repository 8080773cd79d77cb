#!/usr/bin/python3
"""A requesting peer for the P2P stream sender's tests, inside a test network namespace.

Binds --address:--port (the peer) and --server-address:--server-port (a rendezvous server).
Once the client's registration reaches the server socket (the client's socket is then bound),
the server names the peer to the client for a session (peer ready, 0x07, with the peer's
address, port and id), the peer waits for the client's remote ready (0x08),
then sends one data request (--source, --cookie) to the client at --hub-address:--hub-port,
takes the 0x91 chunks in stream order, drops --drop of them itself (seeded), confirms every
--confirm-every chunks and after each quiet --quiet seconds, asking for resends from the first
missing position. Once --bytes stream bytes are in, it writes them
to --out (whole, by rename), sends the close (0x93) and ends. Where the producer's length is
known only once it ended, --bytes-file names a file the test writes the count into later.
Gives up after --timeout seconds.
Prints "READY <peer port>" once both sockets are bound.
"""
import argparse
import os
import random
import socket
import struct
import sys
import time

CHUNK = 1380


def frame(kind, source, destination, payload=b""):
    return struct.pack(">BII", kind, source, destination) + payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--server-address", required=True)
    parser.add_argument("--server-port", type=int, required=True)
    parser.add_argument("--hub-address", required=True)
    parser.add_argument("--hub-port", type=int, required=True)
    parser.add_argument("--peer-id", type=int, default=3)
    parser.add_argument("--source", type=int, default=1)
    parser.add_argument("--cookie", type=int, default=7)
    parser.add_argument("--bytes", type=int)
    parser.add_argument("--bytes-file")
    parser.add_argument("--drop", type=float, default=0.1)
    parser.add_argument("--seed", type=int, default=126)
    parser.add_argument("--confirm-every", type=int, default=100)
    parser.add_argument("--max-resend", type=int, default=64)
    parser.add_argument("--quiet", type=float, default=0.05)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if (args.bytes is None) == (args.bytes_file is None):
        parser.error("give one of --bytes and --bytes-file")

    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    peer.bind((args.address, args.port))
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((args.server_address, args.server_port))
    print("READY %d" % args.port, flush=True)
    deadline = time.monotonic() + args.timeout
    hub = (args.hub_address, args.hub_port)

    server.settimeout(args.timeout)
    while True:
        data, client = server.recvfrom(2048)
        if data and data[0] == 0x01:
            break
    named = socket.inet_aton(args.address) + struct.pack(">HI", args.port, args.peer_id)
    server.sendto(frame(0x07, 0, 0, named), client)
    peer.settimeout(args.timeout)
    while True:
        data, _ = peer.recvfrom(4096)
        if data and data[0] == 0x08:
            break
    peer.sendto(frame(0x90, args.peer_id, 0, struct.pack(">II", args.source, args.cookie)), hub)

    drops = random.Random(args.seed)
    stream = bytearray()
    waiting = {}  # position -> chunk, beyond the contiguous end
    since_confirm = 0
    dropped = resent_asks = 0

    expected = [args.bytes]

    def wanted():
        """The stream's length, once known."""
        if expected[0] is None and os.path.exists(args.bytes_file):
            with open(args.bytes_file) as f:
                text = f.read().strip()
            if text:
                expected[0] = int(text)
        return expected[0]

    def confirm():
        nonlocal resent_asks
        end = len(stream)
        missing = 0
        if waiting:
            missing = (max(waiting) + CHUNK - end + CHUNK - 1) // CHUNK
        elif wanted() is None or end < wanted():
            missing = 1  # the tail may be lost too
        count = min(missing, args.max_resend)
        resent_asks += 1 if count else 0
        peer.sendto(frame(0x92, args.peer_id, 0, struct.pack(">III", args.cookie, end & 0xFFFFFFFF, count)), hub)

    peer.settimeout(args.quiet)
    while wanted() is None or len(stream) < wanted():
        if time.monotonic() > deadline:
            print("timeout at %d bytes" % len(stream), file=sys.stderr, flush=True)
            return 1
        try:
            data, _ = peer.recvfrom(4096)
        except socket.timeout:
            confirm()
            since_confirm = 0
            continue
        if len(data) < 17 or data[0] != 0x91:
            continue
        cookie, position = struct.unpack(">II", data[9:17])
        if cookie != args.cookie:
            continue
        if drops.random() < args.drop:
            dropped += 1
            continue
        chunk = data[17:]
        if position >= len(stream) and position not in waiting:
            waiting[position] = chunk
        while len(stream) in waiting:
            stream += waiting.pop(len(stream))
        since_confirm += 1
        if since_confirm >= args.confirm_every:
            confirm()
            since_confirm = 0

    confirm()
    peer.sendto(frame(0x93, args.peer_id, 0, struct.pack(">I", args.cookie)), hub)
    partial = args.out + ".part"
    with open(partial, "wb") as out:
        out.write(bytes(stream[: wanted()]))
    os.rename(partial, args.out)
    print("done: %d bytes, %d dropped, %d resend asks" % (len(stream), dropped, resent_asks), file=sys.stderr,
          flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
