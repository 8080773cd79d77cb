"""Signature Version 4 signatures computed by Debian's python3-botocore, for checking the
hub's signer. Takes a JSON list of cases as its argument and prints a JSON list of signatures.

A case is either a request, signed by botocore's SigV4Auth (S3SigV4Auth for service "s3"):
  {"secret", "access", "region", "service", "method", "url", "headers": [[name, value]...],
   "payload", "timestamp"}
or a canonical request text, signed by the standard's key chain (hmac and hashlib only):
  {"secret", "region", "service", "timestamp", "date", "canonical"}
"""
import hashlib
import hmac
import json
import sys

from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def mac(key, text):
    return hmac.new(key, text.encode("utf-8"), hashlib.sha256).digest()


def sign_canonical(case):
    scope = "%s/%s/%s/aws4_request" % (case["date"], case["region"], case["service"])
    to_sign = "AWS4-HMAC-SHA256\n%s\n%s\n%s" % (
        case["timestamp"], scope, hashlib.sha256(case["canonical"].encode("utf-8")).hexdigest())
    key = mac(("AWS4" + case["secret"]).encode("utf-8"), case["date"])
    for part in (case["region"], case["service"], "aws4_request"):
        key = mac(key, part)
    return hmac.new(key, to_sign.encode("utf-8"), hashlib.sha256).hexdigest()


def sign_request(case):
    signer = (S3SigV4Auth if case["service"] == "s3" else SigV4Auth)(
        Credentials(case["access"], case["secret"]), case["service"], case["region"])
    request = AWSRequest(method=case["method"], url=case["url"], data=case["payload"].encode("utf-8"))
    for name, value in case["headers"]:
        request.headers[name] = value
    request.context["timestamp"] = case["timestamp"]
    canonical = signer.canonical_request(request)
    return signer.signature(signer.string_to_sign(request, canonical), request)


def main():
    cases = json.loads(sys.argv[1])
    print(json.dumps([sign_canonical(c) if "canonical" in c else sign_request(c) for c in cases]))


if __name__ == "__main__":
    main()
