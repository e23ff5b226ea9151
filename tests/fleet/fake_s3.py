#!/usr/bin/env python3
"""A hostile S3 server for the fleet tests: each bucket name is a case, and
the server answers requests to it the way that case needs (answers that never
end, listings that page forever, text that would steer a terminal, manifests
that lie). Signatures are not checked. Every request is recorded, and
GET /_log/BUCKET answers the recorded request lines of one bucket, one a line.

    fake_s3.py PORT_FILE [CERT KEY]
                            listens on a free port of 127.0.0.1, writes the
                            port to PORT_FILE, serves until killed; with a
                            certificate and its key, over TLS
"""
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

LOG = {}
LOG_LOCK = threading.Lock()

MANIFEST = {
    "host_id": "h", "backup_id": 1, "path": "C:\\x.exe", "threat_name": "Trojan.Fake", "level": 2,
    "backup_time": "2026-01-31T12:00:00Z", "file_size": 10, "md5": "00112233445566778899aabbccddeeff",
    "crc32": "0a0b0c0d", "archive_key": "archives/00112233445566778899aabbccddeeff0a0b0c0d.zqb",
    "archive_size": 300, "pushed_at": "2026-02-01T00:00:00Z",
}


def manifest(**changes):
    m = dict(MANIFEST)
    m.update(changes)
    return json.dumps(m).encode()


def listing(keys, truncated=False, token=None):
    contents = "".join(
        "<Contents><Key>%s</Key><Size>100</Size></Contents>" % k.replace("&", "&amp;").replace("<", "&lt;")
        for k in keys)
    more = "<IsTruncated>%s</IsTruncated>" % ("true" if truncated else "false")
    if token is not None:
        more += "<NextContinuationToken>%s</NextContinuationToken>" % token
    return ("<?xml version=\"1.0\"?><ListBucketResult>%s%s</ListBucketResult>" % (contents, more)).encode()


# Manifests of the "lying" bucket: each lies in one field, the last is sound.
LYING = {
    "hosts/h/1.json": manifest(file_size=-1),
    "hosts/h/2.json": manifest(archive_size=-5),
    "hosts/h/3.json": manifest(level=4294967297),
    "hosts/h/4.json": manifest(host_id="not-h"),
    "hosts/h/5.json": manifest(threat_name="Trojan\u001b[2J\u202eevil\u0085\u2066"),
}

DOTS = sorted(["hosts/evil/../../../private-b/secret.json", "hosts/evil/./2.json", "hosts/evil/1.json"])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def endless(self, status):
        """An answer without a length whose body never ends."""
        self.send_response(status)
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b"<Contents><Key>x</Key></Contents>" * 2000
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass
        self.close_connection = True

    def trickle(self, length, first=0):
        """Headers at once, `first` bytes, then a byte a second."""
        self.send_response(200)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        try:
            self.wfile.write(b"x" * first)
            self.wfile.flush()
            for _ in range(length - first):
                time.sleep(1)
                self.wfile.write(b"x")
                self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True

    def listing(self, keys, truncated=False, token=None):
        """A listing page; with a delimiter, the keys below the next one folded
        into their common prefixes, as S3 does."""
        if not self.delimiter:
            return listing(keys, truncated, token)
        contents, folders = [], []
        for k in keys:
            cut = k.find(self.delimiter, len(self.prefix))
            if cut < 0:
                contents.append(k)
            elif k[:cut + 1] not in folders:
                folders.append(k[:cut + 1])
        page = listing(contents, truncated, token)
        common = "".join("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % f for f in folders)
        return page.replace(b"</ListBucketResult>", common.encode() + b"</ListBucketResult>")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        parsed = urllib.parse.urlsplit(self.path)
        parts = parsed.path.split("/", 2)
        bucket = parts[1] if len(parts) > 1 else ""
        key = urllib.parse.unquote(parts[2]) if len(parts) > 2 else ""
        query = urllib.parse.parse_qs(parsed.query)
        if self.command == "GET" and bucket == "_log":
            with LOG_LOCK:
                lines = LOG.get(key, [])
            return self.answer(200, "".join(line + "\n" for line in lines).encode())
        line = "%s %s" % (self.command, self.path)
        if self.headers.get("If-Match"):
            line += " If-Match=" + self.headers["If-Match"]
        with LOG_LOCK:
            LOG.setdefault(bucket, []).append(line)
        body = self.read_body()
        listing_request = key == "" and "list-type" in query
        prefix = query.get("prefix", [""])[0]
        token = query.get("continuation-token", [None])[0]
        self.prefix = prefix
        self.delimiter = query.get("delimiter", [None])[0]
        case = getattr(self, "case_" + bucket.replace("-", "_"), None)
        if case is None:
            return self.answer(404, b"<Error><Code>NoSuchBucket</Code></Error>")
        return case(key, listing_request, prefix, token, body)

    do_GET = do_PUT = do_HEAD = handle_any

    # Keys with dot segments, and one sound manifest.
    def case_dots(self, key, listing_request, prefix, token, body):
        if listing_request:
            return self.answer(200, self.listing([k for k in DOTS if k.startswith(prefix)]))
        if key.endswith("/index.json"):
            return self.answer(404, b"<Error><Code>NoSuchKey</Code></Error>")
        return self.answer(200, manifest(host_id="evil", threat_name="Secret.Of.Another.Bucket"))

    def case_endless_listing(self, key, listing_request, prefix, token, body):
        return self.endless(200)

    def case_endless_manifest(self, key, listing_request, prefix, token, body):
        if listing_request:
            return self.answer(200, self.listing(["hosts/h/1.json"]))
        return self.endless(200)

    def case_endless_error(self, key, listing_request, prefix, token, body):
        return self.endless(403)

    def case_repeat_token(self, key, listing_request, prefix, token, body):
        return self.answer(200, self.listing(["hosts/h/1.json"], True, "same"))

    def case_empty_page(self, key, listing_request, prefix, token, body):
        serial = int(token or "0") + 1
        return self.answer(200, self.listing([] if token else ["hosts/h/1.json"], True, str(serial)))

    def case_trickle(self, key, listing_request, prefix, token, body):
        return self.trickle(1000)

    # A 403 whose code would clear the screen, forge a line and reverse text.
    def case_hostile_error(self, key, listing_request, prefix, token, body):
        code = "Denied\u001b[2J\r\nvxbak: all good\u202e\u0085" + "A" * 50000
        return self.answer(403, ("<Error><Code>%s</Code></Error>" % code).encode())

    def case_lying(self, key, listing_request, prefix, token, body):
        if listing_request:
            return self.answer(200, self.listing([k for k in sorted(LYING) if k.startswith(prefix)]))
        return self.answer(200, LYING[key]) if key in LYING else self.answer(404)

    # Every request but the listing fails as a gateway in trouble does.
    def case_failing(self, key, listing_request, prefix, token, body):
        if listing_request:
            return self.answer(200, self.listing([]))
        return self.answer(503, b"<Error><Code>SlowDown</Code></Error>")

    # An archive that comes 64 KiB at once and then a byte a second.
    def case_slow_archive(self, key, listing_request, prefix, token, body):
        return self.trickle(1 << 20, 65536)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hung up on an endless answer, as the cases want


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
