#!/usr/bin/python3
"""A rendezvous server and a peer for the P2P client's tests, inside a test network namespace.

Sockets: "server" and "server2" (the server's port and port + 1), "peer" (a remote peer),
"lan" (any address, for local broadcasts) and "other" (a host that is not the server). Every
datagram any of them receives is recorded as one JSON line in --record:
{"at": socket, "from": [ip, port], "hex": bytes}.

The server answers on its own: a registration on its first port with REGIST_DONE (the id
--id, the sender's address and port, the cone flag --cone) unless --no-answer; CONNECT with a
PUNCH_REQUEST naming the peer; PUNCH_SENT with a PEER_READY naming the peer.

Control: a UDP socket on 127.0.0.1; a datagram {"from": socket, "to": [ip, port], "hex": ...}
is sent as asked and answered "ok". Prints "READY <control port>" once every socket is bound.
"""
import argparse
import json
import select
import socket
import struct
import sys


def frame(kind, source, destination, payload=b""):
    return struct.pack(">BII", kind, source, destination) + payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server-address", required=True)
    parser.add_argument("--server-port", type=int, required=True)
    parser.add_argument("--peer-address", required=True)
    parser.add_argument("--peer-port", type=int, required=True)
    parser.add_argument("--lan-port", type=int, required=True)
    parser.add_argument("--other-port", type=int, required=True)
    parser.add_argument("--id", type=int, default=0x0102)
    parser.add_argument("--cone", type=int, default=1)
    parser.add_argument("--no-answer", action="store_true")
    parser.add_argument("--record", required=True)
    args = parser.parse_args()

    def bound(address, port, broadcast=False):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if broadcast:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind((address, port))
        return s

    sockets = {
        "server": bound(args.server_address, args.server_port),
        "server2": bound(args.server_address, args.server_port + 1),
        "peer": bound(args.peer_address, args.peer_port),
        "lan": bound("0.0.0.0", args.lan_port, broadcast=True),
        "other": bound(args.peer_address, args.other_port),
    }
    control = bound("127.0.0.1", 0)
    names = {s: name for name, s in sockets.items()}
    record = open(args.record, "a", buffering=1)
    peer_address = socket.inet_aton(args.peer_address) + struct.pack(">H", args.peer_port)

    print("READY %d" % control.getsockname()[1], flush=True)
    while True:
        readable, _, _ = select.select(list(sockets.values()) + [control], [], [])
        for s in readable:
            data, sender = s.recvfrom(65536)
            if s is control:
                asked = json.loads(data)
                sockets[asked["from"]].sendto(bytes.fromhex(asked["hex"]), tuple(asked["to"]))
                control.sendto(b"ok", sender)
                continue
            name = names[s]
            record.write(json.dumps({"at": name, "from": list(sender), "hex": data.hex()}) + "\n")
            if name != "server" or len(data) < 9:
                continue
            kind = data[0]
            if kind == 0x01 and not args.no_answer:
                public = socket.inet_aton(sender[0]) + struct.pack(">HB", sender[1], args.cone)
                s.sendto(frame(0x02, 0, args.id, public), sender)
            elif kind == 0x03 and len(data) >= 13:
                wanted = data[9:13]
                s.sendto(frame(0x04, 0, args.id, peer_address + wanted), sender)
            elif kind == 0x06 and len(data) >= 13:
                punched = data[9:13]
                s.sendto(frame(0x07, 0, args.id, peer_address + punched), sender)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
