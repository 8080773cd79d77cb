"""Camera discovery responders for the network-namespace tests: WS-Discovery (3702),
the Hikvision probe (37020) and the Dahua DHIP search (37810).

Usage: discovery_responder.py --address ADDR --interface NAME --record FILE
                              [--wsd F,F...] [--hikvision F,F...] [--dahua F,F...] [--copies N]
                              [--sources A,A...]
Each socket binds its protocol's port, joins its group on NAME, and prints "READY <port>" for
the first once all listen. Every probe is checked and appended to FILE as one JSON line:
{"kind": "wsd"|"hikvision"|"dahua", "length": n, "id": <MessageID or Uuid>, "ok": bool,
"source": "a.b.c.d"}. "ok" means: WS-Discovery well-formed with every prefix of d:Types
declared; Hikvision the 124-byte probe with a version 4 Uuid; Dahua the exact 105 bytes.
Each probe is answered, from ADDR, to its sender with every listed fixture of
tests/support/discovery/ as one datagram each, in order ({ip} becomes ADDR, {id} the probe's
id and {net} the third number of ADDR; a *.json file goes inside a DHIP header, a *.hex file
is sent as its bytes). --sources answers from each of these local addresses instead, each
as ADDR. --copies N sends the whole list N times (N cameras answering at once); --chatty
SECONDS goes on sending the list every 20 ms for that long (a device that never stops talking).
"""
import argparse
import json
import os
import re
import select
import socket
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ET

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "discovery")
GROUPS = {"wsd": ("239.255.255.250", 3702), "hikvision": ("239.255.255.250", 37020),
          "dahua": ("239.255.255.251", 37810)}
UUID4 = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
DAHUA = (b"\x20\x00\x00\x00DHIP" + b"\x00" * 8 + b"\x49\x00\x00\x00" + b"\x00" * 4 + b"\x49\x00\x00\x00"
         + b"\x00" * 4 + b'{ "method" : "DHDiscover.search", "params" : { "mac" : "", "uni" : 1 } }\n')


def check_wsd(data):
    try:
        text = data.decode()
        root = ET.fromstring(text)
    except (UnicodeDecodeError, ET.ParseError):
        return False, ""
    ids = [e.text for e in root.iter() if e.tag.endswith("}MessageID")]
    ident = ids[0] if ids else ""
    # The prefixes d:Types uses must be declared on it or above it (here: on it).
    match = re.search(r"<d:Types([^>]*)>([^<]*)</d:Types>", text)
    if not match:
        return False, ident
    declared = set(re.findall(r'xmlns:([\w-]+)="', match.group(1)))
    used = {t.split(":", 1)[0] for t in match.group(2).split() if ":" in t}
    good = used <= declared and re.fullmatch("uuid:" + UUID4, ident or "") is not None
    return good, ident


def check_hikvision(data):
    match = re.fullmatch(rb'<\?xml version="1.0" encoding="utf-8"\?><Probe><Uuid>(' + UUID4.encode()
                         + rb')</Uuid><Types>inquiry</Types></Probe>', data)
    return len(data) == 124 and match is not None, match.group(1).decode() if match else ""


def reply_bytes(name, address, ident):
    with open(os.path.join(HERE, name), "rb") as f:
        raw = f.read()
    if name.endswith(".hex"):
        return bytes.fromhex(raw.decode().strip())
    raw = raw.replace(b"{ip}", address.encode()).replace(b"{id}", ident.encode())
    raw = raw.replace(b"{net}", address.split(".")[2].encode())
    if name.endswith(".json"):
        body = raw.strip() + b"\n\x00"
        return (b"\x20\x00\x00\x00DHIP" + b"\x00" * 8 + struct.pack("<I", len(body)) + b"\x00" * 4
                + struct.pack("<I", len(body)) + b"\x00" * 4 + body)
    return raw


def chatter(sender, replies, destination, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for reply in replies:
            sender.sendto(reply, destination)
        time.sleep(0.02)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--interface", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--copies", type=int, default=1)
    parser.add_argument("--chatty", type=float, default=0)
    parser.add_argument("--sources", default="")
    for kind in GROUPS:
        parser.add_argument("--" + kind, default="")
    args = parser.parse_args()
    index = socket.if_nametoindex(args.interface)
    sockets = {}
    for kind, (group, port) in GROUPS.items():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        # Only what arrives on NAME: the prober's own end joins the group too.
        s.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_MULTICAST_ALL", 49), 0)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4si", socket.inet_aton(group), socket.inet_aton(args.address), index))
        sockets[s] = kind
    senders = []
    for address in [a for a in args.sources.split(",") if a] or [args.address]:
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind((address, 0))
        senders.append((address, sender))
    lock = threading.Lock()
    print("READY %d" % GROUPS["wsd"][1], flush=True)
    while True:
        ready, _, _ = select.select(list(sockets), [], [])
        for s in ready:
            kind = sockets[s]
            data, source = s.recvfrom(65536)
            if kind == "wsd":
                ok, ident = check_wsd(data)
            elif kind == "hikvision":
                ok, ident = check_hikvision(data)
            else:
                ok, ident = data == DAHUA, ""
            with lock, open(args.record, "a") as f:
                f.write(json.dumps({"kind": kind, "length": len(data), "id": ident, "ok": ok,
                                    "source": source[0]}) + "\n")
            names = [n for n in getattr(args, kind).split(",") if n]
            for address, sender in senders:
                replies = [reply_bytes(name, address, ident) for name in names]
                for _ in range(args.copies):
                    for reply in replies:
                        sender.sendto(reply, source)
                if args.chatty > 0:
                    threading.Thread(target=chatter, args=(sender, replies, source, args.chatty),
                                     daemon=True).start()


if __name__ == "__main__":
    main()
