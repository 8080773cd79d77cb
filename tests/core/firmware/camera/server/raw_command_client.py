#!/usr/bin/python3
"""A client of the camera command server's raw commands (TCP, no HTTP framing).

video PORT [--key HEX] [--plain]
    Sends "GET_VIDEO", reads the header (16-bit little-endian length, block), then messages
    (type byte, 32-bit big-endian length, bytes) until the server closes. A 0x02 message is one
    key-frame unit sealed alone (AES-CBC, zero IV, the fill after the unit dropped); after it the
    block chain starts again from a zero IV, and the bytes it held (the fill of the closing run)
    are dropped. 0x03 messages are runs of that chain, cut into units by their 9-byte heads
    (type, big-endian time, big-endian length). --plain: test mode, every message one plain unit.
    Prints, as they come:
      HEADER <length> <hex of the block>
      MSG <type> <length>
      UNIT <type> <time> <hex of the payload>
      CLOSED
add PORT --public-key-out FILE
    Sends "ADD_CAMERA", reads the identity message and prints "IDENTITY <json>" (the public key
    also written to FILE), then waits for a line on standard input: "send HEX" sends those
    bytes (the request, its prefix included); "close" closes. Then prints every answer message
    as "ANSWER <json>" and "CLOSED" when the server closes.
talk PORT
    Sends "firstFrame", then for each line "send N" of standard input N bytes of audio,
    printing "SENT N"; "close" closes and prints "CLOSED" once the server has closed too.
seal PUBLIC-KEY-PEM TEXT
    Prints the hex of TEXT sealed as a provisioning request: raw RSA by pow() under the key,
    the text in 128-byte blocks, each zero-filled; with its 16-bit little-endian prefix.
"""

import socket
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def say(*words):
    print(*words, flush=True)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    return sock


def decryptor(key):
    return Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()


def cut_units(buffer):
    """Whole units at the front of buffer, and what is left."""
    units = []
    while len(buffer) >= 9:
        kind, time, length = struct.unpack(">BII", buffer[:9])
        if not kind & 0x80:
            return units, b""  # the zero fill of a closing run
        if len(buffer) < 9 + length:
            break
        units.append((kind, time, buffer[9:9 + length]))
        buffer = buffer[9 + length:]
    return units, buffer


def say_unit(unit):
    kind, time, payload = unit
    say("UNIT %02x %d %s" % (kind, time, payload.hex() or "-"))


def video(port, key, plain):
    sock = connect(port)
    sock.sendall(b"GET_VIDEO")
    try:
        length = struct.unpack("<H", read_exact(sock, 2))[0]
        say("HEADER %d %s" % (length, read_exact(sock, length).hex()))
        chain = decryptor(key) if not plain else None
        pending = b""
        while True:
            kind, size = struct.unpack(">BI", read_exact(sock, 5))
            body = read_exact(sock, size)
            say("MSG %02x %d" % (kind, size))
            if plain:
                units, rest = cut_units(body)
                for unit in units:
                    say_unit(unit)
                continue
            if kind == 0x02:
                units, _ = cut_units(decryptor(key).update(body))
                for unit in units[:1]:
                    say_unit(unit)
                chain = decryptor(key)
                pending = b""
            else:
                units, pending = cut_units(pending + chain.update(body))
                for unit in units:
                    say_unit(unit)
    except (EOFError, ConnectionError, socket.timeout):
        pass
    say("CLOSED")


def messages(sock):
    while True:
        try:
            length = struct.unpack("<H", read_exact(sock, 2))[0]
            yield read_exact(sock, length)
        except (EOFError, ConnectionError, socket.timeout):
            return


def add(port, public_key_out):
    sock = connect(port)
    sock.settimeout(120)
    sock.sendall(b"ADD_CAMERA")
    stream = messages(sock)
    identity = next(stream, None)
    if identity is None:
        say("CLOSED")
        return
    say("IDENTITY %s" % identity.decode().strip())
    import json
    with open(public_key_out, "w") as out:
        out.write(json.loads(identity)["publickey"])
    line = sys.stdin.readline().split()
    if line and line[0] == "send":
        sock.sendall(bytes.fromhex(line[1]))
    else:
        sock.shutdown(socket.SHUT_WR)
    for answer in stream:
        say("ANSWER %s" % answer.decode().strip())
    say("CLOSED")


def talk(port):
    sock = connect(port)
    sock.sendall(b"firstFrame")
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == "send":
            n = int(words[1])
            sock.sendall(bytes((i * 7) & 0xFF for i in range(n)))
            say("SENT %d" % n)
        else:
            break
    sock.shutdown(socket.SHUT_WR)
    while sock.recv(4096):
        pass
    say("CLOSED")


def seal(public_key_pem, text):
    with open(public_key_pem, "rb") as f:
        key = serialization.load_pem_public_key(f.read())
    numbers = key.public_numbers()
    size = (key.key_size + 7) // 8
    data = text.encode()
    sealed = b""
    for at in range(0, len(data), 128):
        block = data[at:at + 128].ljust(128, b"\0")
        sealed += pow(int.from_bytes(block, "big"), numbers.e, numbers.n).to_bytes(size, "big")
    say((struct.pack("<H", len(sealed)) + sealed).hex())


def main():
    command = sys.argv[1]
    if command == "video":
        key = bytes.fromhex(sys.argv[sys.argv.index("--key") + 1]) if "--key" in sys.argv else bytes(16)
        video(int(sys.argv[2]), key, "--plain" in sys.argv)
    elif command == "add":
        add(int(sys.argv[2]), sys.argv[sys.argv.index("--public-key-out") + 1])
    elif command == "talk":
        talk(int(sys.argv[2]))
    elif command == "seal":
        seal(sys.argv[2], sys.argv[3])
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
