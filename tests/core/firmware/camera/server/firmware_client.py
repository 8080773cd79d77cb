#!/usr/bin/python3
"""A firmware update client for the camera's command server (raw TCP, no HTTP framing).

It sends "firmwareUpdate\\r\\nlength:<n>\\r\\nmd5:<hex>\\r\\n\\r\\n" with the first image bytes,
then the rest of the image, then the end mark "sendEnd\\r\\n\\r\\n", and collects every answer
byte until the server closes. The options bend the exchange for the refusals a test shows.

Usage: firmware_client.py PORT IMAGE [options]
  --length N       the header's length (default: the image's size)
  --md5 TEXT       the header's digest (default: the image's MD5, lower case)
  --header TEXT    the whole first read's header instead (Python escapes, e.g. \\r\\n)
  --first N        image bytes in the first read (default 0)
  --chunks A,B     sizes of the later image sends; what is left goes in one more send
  --mark TEXT      the end mark (Python escapes; default sendEnd\\r\\n\\r\\n)
  --with-last      the end mark goes in the same send as the last image bytes
  --split K        the end mark goes in two sends: its first K bytes (with the last image
                   bytes under --with-last), then the rest
  --after TEXT     bytes sent right after the end mark, in its send
  --stall          send the header and first bytes only, then wait for the close
  --all-at-once    header, image and end mark in one send
  --trickle MS     after the header and first bytes, the rest one byte every MS milliseconds
  --step           after each send but the last print "SENT <image bytes so far>" and wait
                   for a line on standard input before the next
  --timeout S      how long to wait for the close (default 20)
Prints "ANSWER <hex of every byte received>" and "CLOSED" or "OPEN" (still open at the time-out).
"""

import argparse
import hashlib
import socket
import sys
import threading
import time


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("image")
    parser.add_argument("--length", type=int)
    parser.add_argument("--md5")
    parser.add_argument("--header")
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--chunks", default="")
    parser.add_argument("--mark", default="sendEnd\\r\\n\\r\\n")
    parser.add_argument("--with-last", action="store_true")
    parser.add_argument("--split", type=int)
    parser.add_argument("--after", default="")
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--all-at-once", action="store_true")
    parser.add_argument("--trickle", type=float)
    parser.add_argument("--step", action="store_true")
    parser.add_argument("--timeout", type=float, default=20.0)
    args = parser.parse_args()

    with open(args.image, "rb") as f:
        image = f.read()
    length = len(image) if args.length is None else args.length
    digest = hashlib.md5(image).hexdigest() if args.md5 is None else args.md5
    if args.header is not None:
        header = unescape(args.header)
    else:
        header = b"firmwareUpdate\r\nlength:%d\r\nmd5:%s\r\n\r\n" % (length, digest.encode())
    mark = unescape(args.mark) + unescape(args.after)

    # The sends: (bytes, image bytes so far after it).
    sends = [(header + image[: args.first], min(args.first, len(image)))]
    at = args.first
    if not args.stall:
        for size in [int(c) for c in args.chunks.split(",") if c]:
            sends.append((image[at : at + size], min(at + size, len(image))))
            at += size
        rest = image[at:]
        if args.with_last and args.split is not None:
            sends.append((rest + mark[: args.split], len(image)))
            sends.append((mark[args.split :], len(image)))
        elif args.with_last:
            sends.append((rest + mark, len(image)))
        else:
            if rest:
                sends.append((rest, len(image)))
            if args.split is not None:
                sends.append((mark[: args.split], len(image)))
                sends.append((mark[args.split :], len(image)))
            else:
                sends.append((mark, len(image)))

    if args.all_at_once:
        sends = [(header + image + mark, len(image))]
    pause = 0.0
    if args.trickle is not None:
        rest = image[args.first :] + mark
        sends = sends[:1] + [(rest[i : i + 1], 0) for i in range(len(rest))]
        pause = args.trickle / 1000.0

    conn = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout)
    conn.settimeout(None)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    received = bytearray()
    closed = threading.Event()

    def read_all():
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                received.extend(chunk)
        except OSError:
            pass
        closed.set()

    reader = threading.Thread(target=read_all, daemon=True)
    reader.start()
    for index, (data, sofar) in enumerate(sends):
        if closed.is_set():
            break
        try:
            conn.sendall(data)
        except OSError:
            break
        if pause and index + 1 < len(sends):
            time.sleep(pause)
        if args.step and index + 1 < len(sends):
            print("SENT %d" % sofar, flush=True)
            if not sys.stdin.readline():
                break
    closed.wait(args.timeout)
    print("ANSWER " + bytes(received).hex(), flush=True)
    print("CLOSED" if closed.is_set() else "OPEN", flush=True)
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
