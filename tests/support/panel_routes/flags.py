"""Named flags that end-to-end tests raise and pages wait for (a page polls until a flag is
set, so the test decides when the page goes on).

  POST   /__flags/set    {"name"}      raise a flag
  GET    /__flags/get?name=N           {"set": bool}
  DELETE /__flags                      lower every flag
"""

import threading

_lock = threading.Lock()
_flags = set()


def set_flag(req):
    body = req.json()
    name = body.get("name") if isinstance(body, dict) else None
    if not isinstance(name, str):
        return {"error": "want {\"name\"}"}
    with _lock:
        _flags.add(name)
    return {"ok": True}


def get_flag(req):
    with _lock:
        return {"set": req.params.get("name", "") in _flags}


def clear(req):
    with _lock:
        _flags.clear()
    return {"ok": True}


ROUTES = {
    ("POST", "/__flags/set"): set_flag,
    ("GET", "/__flags/get"): get_flag,
    ("DELETE", "/__flags"): clear,
}
