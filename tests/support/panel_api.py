"""Request and reply types of the test panel server, shared with the route modules.

A route handler takes a Request and gives a Response (or a dict or list, sent as JSON with
status 200). Handlers run on the server's connection threads: guard shared state with a lock.
"""

import json
import threading
import urllib.parse
from http.cookies import SimpleCookie


class Request:
    def __init__(self, server, scheme, port, method, target, headers, body):
        self.server = server          # the PanelServer (shared state, run directory)
        self.scheme = scheme          # "https" or "http"
        self.port = port              # the listener's port
        self.method = method
        self.target = target          # the raw request target
        split = urllib.parse.urlsplit(target)
        self.path = split.path
        self.query = split.query
        self.params = {k: v[0] for k, v in urllib.parse.parse_qs(split.query, keep_blank_values=True).items()}
        self.headers = headers        # [(name, value)] in the order received
        self.body = body              # bytes
        host = self.header("Host") or ""
        if host.startswith("["):
            host = host[1:host.find("]")] if "]" in host else host
        else:
            host = host.rsplit(":", 1)[0] if ":" in host else host
        self.host = host.lower()

    def header(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return None

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None

    def cookies(self):
        jar = SimpleCookie()
        try:
            jar.load(self.header("Cookie") or "")
        except Exception:  # a malformed cookie header means no cookies
            return {}
        return {k: m.value for k, m in jar.items()}


class Response:
    def __init__(self, status=200, headers=None, body=b""):
        self.status = status
        self.headers = list(headers or [])
        self.body = body if isinstance(body, bytes) else str(body).encode("utf-8")


def json_response(value, status=200, headers=None):
    body = json.dumps(value, separators=(",", ":")).encode("utf-8")
    return Response(status, [("Content-Type", "application/json")] + list(headers or []), body)


def text_response(text, status=200, content_type="text/plain; charset=utf-8", headers=None):
    return Response(status, [("Content-Type", content_type)] + list(headers or []), text)


def redirect(location, status=302, headers=None):
    return Response(status, [("Location", location)] + list(headers or []), b"")


class Locked:
    """A value with its own lock: `with state as s: ...`."""

    def __init__(self, value):
        self._value = value
        self._lock = threading.Lock()

    def __enter__(self):
        self._lock.acquire()
        return self._value

    def __exit__(self, *exc):
        self._lock.release()
        return False
