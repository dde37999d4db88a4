#!/usr/bin/env python3
"""A cloud server for the identity tests: HTTPS on 127.0.0.1 with the given certificate.

It answers each POST with the next reply of the replies file (a JSON list of objects with
"status", "headers" (name -> text) and "body" (text) or "body_b64"; "{PORT}" in a header is
replaced by the server's port) and, when they are used up, 500 "no scripted reply". A reply
with "stream_bytes" sends that many zero bytes without a length, until the client hangs up; one
with "silent" reads the request and never answers. Every
request is appended to the log file as one JSON line: path, query, headers, the raw body and
its form fields. The port is printed on the first line of standard output.
"""
import argparse
import base64
import http.server
import json
import ssl
import sys
import threading
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--replies", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    with open(args.replies, encoding="utf-8") as f:
        replies = json.load(f)
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            parts = urllib.parse.urlsplit(self.path)
            entry = {
                "path": parts.path,
                "query": parts.query,
                "headers": {k: v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "fields": urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True),
            }
            with lock:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps(entry) + "\n")
                reply = replies.pop(0) if replies else {"status": 500, "body": "no scripted reply"}
            if reply.get("silent"):
                threading.Event().wait(600)
                return
            port = str(self.server.server_address[1])
            if "body_b64" in reply:
                data = base64.b64decode(reply["body_b64"])
            else:
                data = reply.get("body", "").encode("utf-8")
            self.send_response(reply.get("status", 200))
            headers = reply.get("headers", {})
            for name, value in headers.items():
                self.send_header(name, value.replace("{PORT}", port))
            if "stream_bytes" in reply:
                self.send_header("Connection", "close")
                self.end_headers()
                left = int(reply["stream_bytes"])
                chunk = bytes(1 << 20)
                try:
                    while left > 0:
                        self.wfile.write(chunk[:min(left, len(chunk))])
                        left -= len(chunk)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass
                return
            if "Content-Length" not in headers:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
