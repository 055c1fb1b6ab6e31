#!/usr/bin/python3
"""Local HTTPS test panel server (Python standard library only).

Listens (by default) on 127.0.0.1:443 and 127.0.0.1:8443 with TLS, on 127.0.0.1:80 without, and
accepts connections on 127.0.0.2:443 that it never answers; with --untrusted-cert/--untrusted-key
also on 127.0.0.1:9443 with that pair. Virtual hosts by the Host header.
Prints READY on standard output once every listener is up; ends on SIGTERM or SIGINT.

What it serves, in the order a request is looked at:
  /__control    POST {"path", "mode", "host"?, "times"?, "body"?} sets a fault for that path
                (every method, any host unless "host" is given); DELETE resets all; GET lists.
                Modes: "ok" (normal), a status number (with "body" or a small JSON body),
                "empty" (200, no body), "garbage" (200, not JSON), "array" (200, a JSON array),
                "endless" (200, then a body that trickles and never ends), "flood" (200, then an
                endless body as fast as the client reads), "silent" (reads the request, never
                answers), "close" (closes the connection without an answer),
                "json:<text>" (200 with exactly that body).
  /__requests   GET: every request logged so far (paths under /__ are not logged) as a JSON
                array of {"time","scheme","port","method","host","path","query","headers":
                [[name, value]...],"body": base64}; DELETE clears. Also appended to
                <dir>/requests.jsonl.
  /__report     POST (any host, CORS open): a page report, stored with the host and the path
                of the reporting page (from Referer) in <dir>/reports.jsonl.
  /__reports    GET: every report as a JSON array; DELETE clears.
  routes        every module in panel_routes/*.py (and each --routes DIR): ROUTES =
                {(method, path): handler} or {(method, host, path): handler} (a path ending in
                "*" matches as a prefix), and/or register(server) calling
                server.add_route(method, path, handler, host=None). handler(request) returns a
                panel_api.Response, or a dict or list sent as JSON.
  pages         GET/HEAD: DIR/<host>/<path>, else DIR/_default/<path> for each --pages DIR
                ("/" and directories serve index.html). A sidecar <file>.headers.json holds
                extra reply headers.
"""

import argparse
import base64
import importlib.util
import json
import mimetypes
import os
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from panel_api import Request, Response, json_response, text_response  # noqa: E402

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".htm": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".ico": "image/x-icon",
    ".wasm": "application/wasm",
    ".appimage": "application/octet-stream",
    ".deb": "application/vnd.debian.binary-package",
    ".bin": "application/octet-stream",
}


class PanelServer:
    """State shared by every listener: routes, faults, the request log and the reports."""

    def __init__(self, run_dir, pages_dirs):
        self.run_dir = run_dir
        self.pages_dirs = [os.path.abspath(p) for p in pages_dirs]
        self.lock = threading.Lock()
        self.exact_routes = {}
        self.prefix_routes = []
        self.faults = {}
        self.requests = []
        self.reports = []
        self.stopping = threading.Event()
        os.makedirs(run_dir, exist_ok=True)
        self.requests_file = os.path.join(run_dir, "requests.jsonl")
        self.reports_file = os.path.join(run_dir, "reports.jsonl")
        self.log_file = open(os.path.join(run_dir, "server.log"), "a", buffering=1)

    # -- routes -----------------------------------------------------------------------------

    def add_route(self, method, path, handler, host=None):
        key = (method.upper(), host.lower() if host else None)
        if path.endswith("*"):
            self.prefix_routes.append((key, path[:-1], handler))
            self.prefix_routes.sort(key=lambda r: -len(r[1]))
        else:
            self.exact_routes[key + (path,)] = handler

    def find_route(self, method, host, path):
        for h in (host, None):
            handler = self.exact_routes.get((method, h, path))
            if handler:
                return handler
        for (m, h), prefix, handler in self.prefix_routes:
            if m == method and (h is None or h == host) and path.startswith(prefix):
                return handler
        return None

    def load_routes(self, directory):
        if not os.path.isdir(directory):
            return
        for name in sorted(os.listdir(directory)):
            if not name.endswith(".py") or name.startswith("_"):
                continue
            path = os.path.join(directory, name)
            loader_def = importlib.util.spec_from_file_location("panel_routes_" + name[:-3], path)
            module = importlib.util.module_from_spec(loader_def)
            loader_def.loader.exec_module(module)
            for key, handler in getattr(module, "ROUTES", {}).items():
                if len(key) == 2:
                    self.add_route(key[0], key[1], handler)
                else:
                    self.add_route(key[0], key[2], handler, host=key[1])
            if hasattr(module, "register"):
                module.register(self)

    # -- logs -------------------------------------------------------------------------------

    def log(self, text):
        self.log_file.write("%.3f %s\n" % (time.time(), text))

    def record_request(self, req):
        entry = {
            "time": time.time(),
            "scheme": req.scheme,
            "port": req.port,
            "method": req.method,
            "host": req.host,
            "path": req.path,
            "query": req.query,
            "headers": [[k, v] for k, v in req.headers],
            "body": base64.b64encode(req.body).decode("ascii"),
        }
        with self.lock:
            self.requests.append(entry)
            with open(self.requests_file, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def record_report(self, req):
        referer = req.header("Referer") or ""
        page_path = ""
        if referer:
            page_path = urllib.parse.urlsplit(referer).path
        report = req.json()
        if report is None:
            report = {"raw": req.body.decode("utf-8", "replace")}
        entry = {
            "time": time.time(),
            "host": req.host,
            "path": page_path,
            "referer": referer,
            "origin": req.header("Origin") or "",
            "report": report,
        }
        with self.lock:
            self.reports.append(entry)
            with open(self.reports_file, "a") as f:
                f.write(json.dumps(entry) + "\n")

    # -- faults -----------------------------------------------------------------------------

    def take_fault(self, host, path):
        with self.lock:
            for key in ((host, path), (None, path)):
                fault = self.faults.get(key)
                if fault is None:
                    continue
                if fault.get("times") is not None:
                    fault["times"] -= 1
                    if fault["times"] <= 0:
                        del self.faults[key]
                return fault
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelkoTestPanel/1.0"
    sys_version = ""
    timeout = 60  # idle keep-alive connections

    def log_message(self, fmt, *args):
        self.server.panel.log("%s %s" % (self.address_string(), fmt % args))

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.dispatch
        raise AttributeError(name)

    # -- plumbing ---------------------------------------------------------------------------

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, response, head_only=False):
        self.send_response(response.status)
        names = {k.lower() for k, _ in response.headers}
        for k, v in response.headers:
            self.send_header(k, v)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(response.body)))
        if "cache-control" not in names:
            self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if not head_only and response.body:
            self.wfile.write(response.body)
        self.wfile.flush()

    def cors_headers(self, req):
        return [
            ("Access-Control-Allow-Origin", req.header("Origin") or "*"),
            ("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"),
            ("Access-Control-Allow-Headers", "Content-Type"),
            ("Access-Control-Allow-Credentials", "true"),
            ("Vary", "Origin"),
        ]

    # -- dispatch ---------------------------------------------------------------------------

    def dispatch(self):
        panel = self.server.panel
        body = self.read_body()
        req = Request(panel, self.server.scheme, self.server.server_address[1], self.command,
                      self.path, list(self.headers.items()), body)
        try:
            if req.path.startswith("/__"):
                response = self.control(req)
                if response is not None:
                    self.send(response)
                    return
            else:
                panel.record_request(req)
                fault = panel.take_fault(req.host, req.path)
                if fault is not None and self.apply_fault(fault):
                    return
            handler = panel.find_route(req.method, req.host, req.path)
            if handler is not None:
                response = handler(req)
                if isinstance(response, (dict, list)):
                    response = json_response(response)
                elif isinstance(response, tuple):
                    response = Response(*response)
                self.send(response)
                return
            if req.method in ("GET", "HEAD"):
                response = self.page(req)
                if response is not None:
                    self.send(response, head_only=req.method == "HEAD")
                    return
            self.send(json_response({"error": "not found", "path": req.path}, 404))
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True
        except Exception:
            panel.log("handler error:\n" + traceback.format_exc())
            try:
                self.send(text_response("internal error in the test panel", 500))
            except OSError:
                self.close_connection = True

    def control(self, req):
        panel = self.server.panel
        if req.method == "OPTIONS":
            return Response(204, self.cors_headers(req))
        if req.path == "/__report" and req.method == "POST":
            panel.record_report(req)
            return json_response({"ok": True}, headers=self.cors_headers(req))
        if req.path == "/__reports":
            with panel.lock:
                if req.method == "DELETE":
                    panel.reports.clear()
                    return json_response({"ok": True}, headers=self.cors_headers(req))
                return json_response(list(panel.reports), headers=self.cors_headers(req))
        if req.path == "/__requests":
            with panel.lock:
                if req.method == "DELETE":
                    panel.requests.clear()
                    return json_response({"ok": True})
                return json_response(list(panel.requests))
        if req.path == "/__control":
            if req.method == "DELETE":
                with panel.lock:
                    panel.faults.clear()
                return json_response({"ok": True})
            if req.method == "GET":
                with panel.lock:
                    return json_response([dict(v, path=k[1], host=k[0]) for k, v in panel.faults.items()])
            if req.method == "POST":
                rule = req.json()
                if not isinstance(rule, dict) or not isinstance(rule.get("path"), str):
                    return json_response({"error": "want {\"path\", \"mode\"}"}, 400)
                host = rule.get("host")
                key = (host.lower() if host else None, rule["path"])
                with panel.lock:
                    if rule.get("mode") in ("ok", None):
                        panel.faults.pop(key, None)
                    else:
                        panel.faults[key] = {"mode": rule["mode"], "times": rule.get("times"),
                                             "body": rule.get("body")}
                return json_response({"ok": True})
        return None  # a route module may own it (for example /__signin/...)

    def apply_fault(self, fault):
        """Answers the request the fault's way; False for a mode that means "normal"."""
        mode = fault["mode"]
        if isinstance(mode, int) or (isinstance(mode, str) and mode.isdigit()):
            status = int(mode)
            body = fault.get("body")
            if body is None:
                self.send(json_response({"error": "fault", "status": status}, status))
            else:
                self.send(Response(status, [("Content-Type", "application/json")], body))
            return True
        if mode == "empty":
            self.send(Response(200, [("Content-Type", "application/json")], b""))
            return True
        if mode == "garbage":
            self.send(text_response("<html>this is not JSON</html>", 200, "text/html"))
            return True
        if mode == "array":
            self.send(json_response([{"token": "t", "refreshToken": "r", "ticket": "x" * 32}]))
            return True
        if isinstance(mode, str) and mode.startswith("json:"):
            self.send(Response(200, [("Content-Type", "application/json")], mode[5:]))
            return True
        if mode in ("endless", "flood"):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(10 ** 12))
            self.end_headers()
            self.wfile.write(b'{"token":"')
            self.wfile.flush()
            chunk = b"a" if mode == "endless" else b"a" * 65536
            try:
                while not self.server.panel.stopping.is_set():
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    if mode == "endless":
                        time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
            return True
        if mode == "silent":
            self.wait_for_client_close()
            self.close_connection = True
            return True
        if mode == "close":
            self.close_connection = True
            return True
        return False

    def wait_for_client_close(self):
        sock = self.connection
        while not self.server.panel.stopping.is_set():
            try:
                if isinstance(sock, ssl.SSLSocket) and sock.pending():
                    data = sock.recv(4096)
                else:
                    ready, _, _ = select.select([sock], [], [], 0.5)
                    if not ready:
                        continue
                    data = sock.recv(4096)
            except (OSError, ssl.SSLError):
                return
            if not data:
                return

    def page(self, req):
        rel = urllib.parse.unquote(req.path).lstrip("/")
        for root in self.server.panel.pages_dirs:
            for site in (req.host, "_default"):
                if not site or "/" in site or site.startswith("."):
                    continue
                base = os.path.join(root, site)
                path = os.path.normpath(os.path.join(base, rel))
                if path != base and not path.startswith(base + os.sep):
                    continue
                if os.path.isdir(path):
                    path = os.path.join(path, "index.html")
                if not os.path.isfile(path):
                    continue
                ext = os.path.splitext(path)[1].lower()
                ctype = CONTENT_TYPES.get(ext) or mimetypes.guess_type(path)[0] or "application/octet-stream"
                headers = [("Content-Type", ctype)]
                sidecar = path + ".headers.json"
                if os.path.isfile(sidecar):
                    with open(sidecar) as f:
                        headers += list(json.load(f).items())
                with open(path, "rb") as f:
                    return Response(200, headers, f.read())
        return None


class Listener(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, panel, tls_context=None):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.panel = panel
        self.tls_context = tls_context
        self.scheme = "https" if tls_context else "http"
        super().__init__(address, Handler)

    def server_bind(self):
        # The plain TCP server binding; skip the reverse lookup of the HTTP server.
        socketserver.TCPServer.server_bind(self)
        self.server_name = self.server_address[0]
        self.server_port = self.server_address[1]

    def finish_request(self, request, client_address):
        if self.tls_context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        # The handshake runs on the connection's own thread, so a client that never finishes
        # it cannot hold up the others.
        request.settimeout(15)
        try:
            tls = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            tls.settimeout(Handler.timeout)
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def shutdown_request(self, request):
        try:
            request.close()
        except OSError:
            pass


class SilentListener:
    """Accepts connections and never answers, not even the TLS handshake."""

    def __init__(self, address):
        family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(address)
        self.sock.listen(128)
        self.held = []

    def serve_forever(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def shutdown(self):
        try:
            self.sock.close()
        except OSError:
            pass


def parse_address(text):
    host, _, port = text.rpartition(":")
    return host.strip("[]"), int(port)


def main():
    parser = argparse.ArgumentParser(description="velko test panel server")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--dir", required=True, help="where logs and reports are written")
    parser.add_argument("--pages", action="append", default=[])
    parser.add_argument("--routes", action="append", default=[])
    parser.add_argument("--https", action="append", default=None,
                        help="TLS listener address (default 127.0.0.1:443 and 127.0.0.1:8443)")
    parser.add_argument("--http", action="append", default=None,
                        help="plain listener address (default 127.0.0.1:80)")
    parser.add_argument("--silent", action="append", default=None,
                        help="never-answering listener (default 127.0.0.2:443)")
    parser.add_argument("--untrusted-cert", help="a certificate no client trusts, served on --untrusted")
    parser.add_argument("--untrusted-key")
    parser.add_argument("--untrusted", action="append", default=None,
                        help="TLS listener with the untrusted pair (default 127.0.0.1:9443)")
    args = parser.parse_args()

    panel = PanelServer(args.dir, args.pages)
    panel.load_routes(os.path.join(HERE, "panel_routes"))
    for d in args.routes:
        panel.load_routes(d)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    servers = []
    for text in args.https or ["127.0.0.1:443", "127.0.0.1:8443"]:
        servers.append(Listener(parse_address(text), panel, context))
    for text in args.http or ["127.0.0.1:80"]:
        servers.append(Listener(parse_address(text), panel))
    for text in args.silent or ["127.0.0.2:443"]:
        servers.append(SilentListener(parse_address(text)))
    if args.untrusted_cert:
        untrusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        untrusted.load_cert_chain(args.untrusted_cert, args.untrusted_key)
        untrusted.set_alpn_protocols(["http/1.1"])
        for text in args.untrusted or ["127.0.0.1:9443"]:
            servers.append(Listener(parse_address(text), panel, untrusted))

    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()

    def stop(signum, frame):
        panel.stopping.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    panel.log("listening")
    print("READY", flush=True)
    while not panel.stopping.wait(0.5):
        pass
    stoppers = [threading.Thread(target=s.shutdown) for s in servers]
    for t in stoppers:
        t.start()
    for t in stoppers:
        t.join(5)
    for s in servers:
        if isinstance(s, Listener):
            s.server_close()
    panel.log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
