"""Generated download files of the test panel, on every host.

  GET /files/<name>   a file of deterministic bytes (see generated()); query parameters:
                        size=N       its length in bytes (default 1024)
                        slow=MS      sleep MS milliseconds after every 64 KiB piece, so that a
                                     client sees progress and has time to cancel
                        nolength=1   no Content-Length: the body goes out chunked
                        content=script  instead of the bytes, a small shell script that appends
                                     "ran <its path> <number of arguments>" to the file named by
                                     $VELKO_E2E_RUN_LOG (size is then ignored)
                        status=N     answer with that status and a short text body instead
                      Replies carry open CORS headers (the requesting origin, with credentials),
                      so pages of other hosts may fetch them.
  GET /app/browser    the page tests/e2e/pages/_default/app/scripts/browser.html: a stand-in for
                      the browser panel, whose address the launcher guard leaves alone.

Control endpoint (not logged in /__requests):
  GET    /__files     every file served so far: {"host", "name", "size", "sent", "complete"}
  DELETE /__files     forget them
"""

import os
import sys
import threading
import time

from panel_api import Response, json_response, text_response

PIECE = 64 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_PAGE = os.path.join(HERE, "..", "..", "e2e", "pages", "_default", "app", "scripts",
                            "browser.html")

SCRIPT = (b"#!/bin/sh\n"
          b"# A stand-in program of the end-to-end tests: records that it ran.\n"
          b"echo \"ran $0 $#\" >> \"${VELKO_E2E_RUN_LOG:-/dev/null}\"\n")

_ROTATIONS = bytes(range(256)) * 257
_lock = threading.Lock()
_served = []


def piece(k):
    """Piece k of every generated file: its number, then bytes counting up from k."""
    start = k % 256
    return k.to_bytes(4, "big") + _ROTATIONS[start:start + PIECE - 4]


def generated(size):
    """The first `size` bytes of a generated file; every 64 KiB piece differs from the others."""
    count = (size + PIECE - 1) // PIECE
    return b"".join(piece(k) for k in range(count))[:size]


class _Streamed(ConnectionError):
    """Raised once the reply has been written by hand: the server then sends nothing more and
    closes the connection (it treats a ConnectionError from a handler that way)."""


def _connection_handler():
    # The server hands routes only the request; a streamed body needs the connection itself,
    # which belongs to the request handler that called us.
    frame = sys._getframe(1)
    while frame is not None:
        candidate = frame.f_locals.get("self")
        if candidate is not None and hasattr(candidate, "wfile") and hasattr(candidate, "send_response"):
            return candidate
        frame = frame.f_back
    raise RuntimeError("files: no connection to write to")


def _cors(req):
    return [
        ("Access-Control-Allow-Origin", req.header("Origin") or "*"),
        ("Access-Control-Allow-Credentials", "true"),
        ("Access-Control-Expose-Headers", "Content-Length"),
        ("Vary", "Origin"),
    ]


def serve_file(req):
    name = req.path[len("/files/"):]
    status = req.params.get("status")
    if status and status.isdigit() and int(status) != 200:
        return text_response("no such file here", int(status), headers=_cors(req))
    if req.params.get("content") == "script":
        body = SCRIPT
    else:
        try:
            size = max(0, int(req.params.get("size", "1024")))
        except ValueError:
            return text_response("bad size", 400)
        body = generated(size)
    try:
        slow = max(0, int(req.params.get("slow", "0"))) / 1000.0
    except ValueError:
        slow = 0.0
    chunked = req.params.get("nolength") == "1"

    entry = {"host": req.host, "name": name, "size": len(body), "sent": 0, "complete": False}
    with _lock:
        _served.append(entry)
    h = _connection_handler()
    h.send_response(200)
    h.send_header("Content-Type", "application/octet-stream")
    if chunked:
        h.send_header("Transfer-Encoding", "chunked")
    else:
        h.send_header("Content-Length", str(len(body)))
    h.send_header("Cache-Control", "no-store")
    h.send_header("Connection", "close")
    for k, v in _cors(req):
        h.send_header(k, v)
    h.end_headers()
    try:
        for at in range(0, len(body), PIECE):
            part = body[at:at + PIECE]
            if chunked:
                h.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            else:
                h.wfile.write(part)
            h.wfile.flush()
            with _lock:
                entry["sent"] = at + len(part)
            if slow and at + PIECE < len(body):
                time.sleep(slow)
        if chunked:
            h.wfile.write(b"0\r\n\r\n")
        h.wfile.flush()
        with _lock:
            entry["complete"] = True
    finally:
        h.close_connection = True
    raise _Streamed()


def browser_page(req):
    with open(BROWSER_PAGE, "rb") as f:
        return Response(200, [("Content-Type", "text/html; charset=utf-8")], f.read())


def served(req):
    with _lock:
        if req.method == "DELETE":
            _served.clear()
            return {"ok": True}
        return json_response([dict(e) for e in _served])


ROUTES = {
    ("GET", "/files/*"): serve_file,
    ("GET", "/app/browser"): browser_page,
    ("GET", "/__files"): served,
    ("DELETE", "/__files"): served,
}
