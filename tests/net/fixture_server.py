#!/usr/bin/env python3
"""HTTP server the network tests start on 127.0.0.1 at a free port.

Prints the port on the first line of its standard output, then serves until its
standard input closes (so it never outlives the test that started it).
Each path selects a behaviour; see `routes` below.
"""
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

COUNTS = {}
COUNTS_LOCK = threading.Lock()


def now_ns():
    return time.time_ns()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "FrimFixture/1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    # helpers -------------------------------------------------------------
    def query(self):
        return {k: v[-1] for k, v in parse_qs(urlsplit(self.path).query).items()}

    def body_in(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, status, body=b"", ctype="text/plain", extra=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def start_stream(self, ctype="text/event-stream", status=200):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()

    def out(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.wfile.write(data)

    # dispatch -------------------------------------------------------------
    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_HEAD(self):
        self.route()

    def route(self):
        path = urlsplit(self.path).path
        with COUNTS_LOCK:
            COUNTS[path] = COUNTS.get(path, 0) + 1
        name = path.strip("/").split("/")[0] or "root"
        handler = getattr(self, "r_" + name.replace("-", "_"), None)
        try:
            if handler is None:
                self.send(404, "no such fixture route\n")
            else:
                handler()
        except (BrokenPipeError, ConnectionResetError):
            pass

    # plain answers ----------------------------------------------------------
    def r_json(self):
        self.send(200, '{"ok":true,"models":["a","b"]}', "application/json")

    def r_status(self):
        code = int(self.path.strip("/").split("/")[1])
        self.send(code, f"status {code} body")

    def r_unauthorized(self):
        self.send(401, '{"error":{"message":"bad key"}}', "application/json")

    def r_marker(self):
        # A body that itself holds a status-marker line, twice.
        self.send(200, "first\n__HTTP_STATUS__:999\nlast")

    def r_nonl(self):
        self.send(200, "no newline at end")

    def r_trailingnl(self):
        self.send(200, "ends with newline\n")

    def r_count(self):
        # How often each path was requested, for the no-globbing check.
        with COUNTS_LOCK:
            self.send(200, json.dumps(COUNTS), "application/json")

    def r_echo(self):
        body = self.body_in()
        self.send(200, json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "bodyLength": len(body),
            "body": body.decode("utf-8", "replace"),
        }), "application/json")

    def r_slow(self):
        # ?ms=N: the echo answer, after N milliseconds.
        time.sleep(float(self.query().get("ms", "1000")) / 1000)
        self.r_echo()

    def r_echobytes(self):
        body = self.body_in()
        self.send(200, body, "application/octet-stream")

    # streams ------------------------------------------------------------------
    def r_anthropic(self):
        self.body_in()
        self.start_stream()
        events = [
            ("message_start", {"type": "message_start", "message": {"id": "msg_1", "role": "assistant"}}),
            ("content_block_start", {"type": "content_block_start", "index": 0,
                                     "content_block": {"type": "text", "text": ""}}),
            ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                     "delta": {"type": "text_delta", "text": "Hello"}}),
            ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                     "delta": {"type": "text_delta", "text": " w\u00f6rld \u2603"}}),
            ("content_block_stop", {"type": "content_block_stop", "index": 0}),
            ("message_stop", {"type": "message_stop"}),
        ]
        for name, data in events:
            self.out(f"event: {name}\ndata: {json.dumps(data, separators=(',', ':'))}\n\n")
            time.sleep(0.005)

    def r_openai(self):
        self.body_in()
        self.start_stream()
        for piece in ["Hel", "lo", "!"]:
            chunk = {"id": "c1", "object": "chat.completion.chunk",
                     "choices": [{"index": 0, "delta": {"content": piece}}]}
            self.out(f"data: {json.dumps(chunk, separators=(',', ':'))}\r\n\r\n")
        self.out("data: [DONE]\r\n\r\n")

    def r_lines(self):
        # ?n=COUNT&tag=TEXT&delay=MS: COUNT lines "TEXT i", one every delay ms.
        q = self.query()
        self.body_in()
        self.start_stream("text/plain")
        n, tag, delay = int(q.get("n", "10")), q.get("tag", "line"), float(q.get("delay", "0")) / 1000
        for i in range(n):
            self.out(f"{tag} {i}\n")
            if delay:
                time.sleep(delay)

    def r_stamped(self):
        # ?n=COUNT&delay=MS: lines carrying their wall-clock send time in nanoseconds.
        q = self.query()
        self.body_in()
        self.start_stream("text/plain")
        n, delay = int(q.get("n", "1000")), float(q.get("delay", "0")) / 1000
        pad = "x" * int(q.get("pad", "0"))
        for i in range(n):
            self.out(f"{i} {now_ns()} {pad}\n")
            if delay:
                time.sleep(delay)

    def r_forever(self):
        self.body_in()
        self.start_stream("text/plain")
        i = 0
        while True:
            self.out(f"tick {i}\n")
            i += 1
            time.sleep(0.05)

    def r_special(self):
        # Lines that are hard to relay: markers in the body, CRLF, a NUL, a bare CR.
        self.body_in()
        self.start_stream("text/plain")
        self.out(b"__HTTP_STATUS__:  201  \n__HTTP_STATUS__:\nplain\r\nnul\x00inside\ncr\rmid\n\n")

    def r_badutf8(self):
        # A line that is not UTF-8, then silence: relaying must stop and curl must go.
        self.body_in()
        self.start_stream("text/plain")
        self.out(b"good line\nbad \xff\xfe line\nafter\n")
        time.sleep(600)

    def r_longline(self):
        # ?bytes=N&tag=TEXT&hold=1: one line of N bytes, then a short one; then the end, or
        # with hold, ten minutes of silence.
        q = self.query()
        self.body_in()
        self.start_stream("text/plain")
        left = int(q.get("bytes", "0"))
        chunk = b"y" * (1 << 20)
        while left > 0:
            self.out(chunk[:min(left, len(chunk))])
            left -= len(chunk)
        self.out("\nafter\n")
        if q.get("hold"):
            time.sleep(600)

    def r_bigbody(self):
        # ?bytes=N: a body of exactly N bytes, sent in pieces.
        q = self.query()
        self.body_in()
        left = int(q.get("bytes", "0"))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(left))
        self.end_headers()
        chunk = b"b" * (1 << 20)
        while left > 0:
            self.out(chunk[:min(left, len(chunk))])
            left -= len(chunk)

    # URL probe ------------------------------------------------------------------
    def r_title(self):
        q = self.query()
        kind = q.get("kind", "plain")
        pages = {
            "plain": "<html><head><title>Fixture Page</title></head><body>hi</body></html>",
            "spread": "<html><head><title>\n\t  Spread   over\n\tlines \t</title></head></html>",
            "upper": "<HTML><HEAD><TITLE Lang=en>Upper Case Title</TITLE></HEAD></HTML>",
            "long": "<title>" + ("\u00e9" * 130) + "</title>",
            "none": "<html><body>no title here</body></html>",
            "empty": "<title>   </title>",
        }
        self.send(200, pages[kind], "text/html; charset=utf-8")

    def r_late_title(self):
        # The title sits beyond the first 131072 bytes; the range is honoured.
        page = ("<!--" + "p" * 140000 + "-->" + "<title>Too Late</title>").encode()
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes="):
            a, b = rng[6:].split("-")
            part = page[int(a):int(b) + 1]
            self.send_response(206)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Range", f"bytes {a}-{int(a) + len(part) - 1}/{len(page)}")
            self.send_header("Content-Length", str(len(part)))
            self.end_headers()
            if self.command != "HEAD":
                self.out(part)
        else:
            self.send(200, page, "text/html")

    def r_huge(self):
        # Ignores the range and never stops sending.
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        if self.command == "HEAD":
            return
        if self.query().get("late"):
            self.out("<html><!--" + "p" * 200000 + "-->")
        self.out("<html><head><title>Huge Page</title></head><body>")
        chunk = b"z" * 65536
        while True:
            self.out(chunk)

    def r_nohead(self):
        if self.command == "HEAD":
            self.send(405, "")
        else:
            self.send(200, "<title>Got By GET</title>", "text/html")

    def r_frame(self):
        q = self.query()
        variants = {
            "deny": [("X-Frame-Options", "DENY")],
            "sameorigin": [("x-frame-options", "SameOrigin")],
            "nospace": [("X-Frame-Options:DENY", None)],
            "csp-self": [("Content-Security-Policy", "default-src *; frame-ancestors 'self'")],
            "csp-other": [("Content-Security-Policy", "frame-ancestors https://a.example")],
            "none": [],
        }
        headers = variants[q.get("kind", "none")]
        self.send_response(200)
        for k, v in headers:
            if v is None:
                # Written raw so that no space follows the colon.
                self._headers_buffer.append((k + "\r\n").encode("latin-1"))
            else:
                self.send_header(k, v)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def r_redirect(self):
        q = self.query()
        extra = [("Location", q.get("to", "/title"))]
        if q.get("deny"):
            extra.append(("X-Frame-Options", "deny"))
        self.send(int(q.get("code", "302")), "", "text/plain", extra)

    # MCP over HTTP ----------------------------------------------------------------------
    def r_mcp(self):
        mode = self.path.strip("/").split("/")[1].split("?")[0]
        raw = self.body_in()
        try:
            msg = json.loads(raw)
        except ValueError:
            msg = {}
        method = msg.get("method")
        with COUNTS_LOCK:
            COUNTS.setdefault("mcp-bodies", []).append(raw.decode("utf-8", "replace"))
        init = {"jsonrpc": "2.0", "id": msg.get("id"),
                "result": {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                           "serverInfo": {"name": "fixture-http", "version": "0.1"}}}
        tools = {"jsonrpc": "2.0", "id": msg.get("id"),
                 "result": {"tools": [{"name": "alpha"}, {"name": "beta"}, {"noname": 1}, {"name": 7}]}}
        if mode == "json":
            self.send(200, json.dumps(init if method == "initialize" else tools), "application/json")
        elif mode == "sse":
            ans = init if method == "initialize" else tools
            self.send(200, "event: message\ndata: not json\ndata: " + json.dumps(ans) + "\n\n",
                      "text/event-stream")
        elif mode == "unauthorized":
            self.send(401, "", "text/plain")
        elif mode == "htmlerror":
            # What a web framework answers for a path it has no route for.
            self.send(404, '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>Error</title>\n'
                      '<style>\n  pre { color: red }\n</style>\n</head>\n<body>\n<!-- no route -->\n'
                      '<pre>Cannot POST /sse</pre>\n<script>var x = "<b>";</script>\n</body>\n</html>\n',
                      "text/html; charset=utf-8")
        elif mode == "multiline":
            self.send(503, "  Service\r\n\n  unavailable:\tretry   later \n", "text/plain")
        elif mode == "error500":
            self.send(500, "x" * 200, "text/plain")
        elif mode == "toolsfail":
            if method == "initialize":
                self.send(200, json.dumps(init), "application/json")
            else:
                self.send(500, "tools broke", "text/plain")
        elif mode == "noresult":
            self.send(200, json.dumps({"jsonrpc": "2.0", "id": 1, "error": {"code": -1}}), "application/json")
        elif mode == "bodies":
            with COUNTS_LOCK:
                self.send(200, json.dumps(COUNTS.get("mcp-bodies", [])), "application/json")
        else:
            self.send(404, "")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
