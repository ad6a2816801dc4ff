"""Checks an AWS Signature Version 4 Authorization header the way the receiving service would,
so a test can tell which credentials signed a request that a stand-in recorded."""

import hashlib
import hmac
import re
import urllib.parse

_AUTH = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                   r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")


def _hmac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def _quote(text):
    return urllib.parse.quote(text, safe="-_.~")


def check(request, secret):
    """The access key id, region and service of the signature; raises when it is not valid
    under `secret`."""
    m = _AUTH.match(request.header("Authorization") or "")
    if not m:
        raise AssertionError("not a SigV4 Authorization: %r" % request.header("Authorization"))
    key_id, date, region, service, signed, signature = m.groups()
    names = signed.split(";")
    headers = "".join("%s:%s\n" % (n, " ".join((request.header(n) or "").split())) for n in names)
    pairs = sorted((_quote(k), _quote(v)) for k, v in
                   urllib.parse.parse_qsl(request.query, keep_blank_values=True))
    query = "&".join("%s=%s" % p for p in pairs)
    canonical = "\n".join([request.method, request.path, query, headers, signed,
                           hashlib.sha256(request.body).hexdigest()])
    scope = "%s/%s/%s/aws4_request" % (date, region, service)
    to_sign = "\n".join(["AWS4-HMAC-SHA256", request.header("X-Amz-Date"), scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = _hmac(("AWS4" + secret).encode(), date)
    for part in (region, service, "aws4_request"):
        key = _hmac(key, part)
    if hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest() != signature:
        raise AssertionError("the signature does not verify under the given secret")
    return key_id, region, service
