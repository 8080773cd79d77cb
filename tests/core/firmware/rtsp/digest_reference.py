#!/usr/bin/python3
"""RFC 2617's request-digest through Python's hashlib, for the Digest tests.

argv[1]: a JSON list of objects with username, password, method, uri, body, realm, nonce,
nc, algorithm, cnonce, qop. Prints a JSON list of the responses.
"""

import hashlib
import json
import sys


def h(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def response(c):
    ha1 = h("%s:%s:%s" % (c["username"], c["realm"], c["password"]))
    if c["algorithm"] == "MD5-sess":
        ha1 = h("%s:%s:%s" % (ha1, c["nonce"], c["cnonce"]))
    if c["qop"] == "auth-int":
        ha2 = h("%s:%s:%s" % (c["method"], c["uri"], h(c["body"])))
    else:
        ha2 = h("%s:%s" % (c["method"], c["uri"]))
    if not c["qop"]:
        return h("%s:%s:%s" % (ha1, c["nonce"], ha2))
    return h(":".join([ha1, c["nonce"], c["nc"], c["cnonce"], c["qop"], ha2]))


print(json.dumps([response(c) for c in json.loads(sys.argv[1])]))
