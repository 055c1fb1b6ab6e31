"""Sign-in routes of the test panel: token refresh, logout, single-sign-on tickets, the client
session and the browser hand-off, with their state in memory.

Control endpoints for tests (not logged in /__requests):
  POST   /__signin/seed    {"user", "refreshToken"?} -> {"refreshToken"}: a valid refresh token
  POST   /__signin/access  {"user"} -> {"token"}: a valid access token
  POST   /__signin/ticket  {"user"} -> {"ticket"}: a valid single-use ticket
  GET    /__signin/state   every valid token, ticket and session, the logouts and hand-offs
  DELETE /__signin/state   forget everything
"""

import secrets
import threading
import time

from panel_api import json_response, redirect

SESSION_COOKIE = "velko_session"

_lock = threading.Lock()


def _fresh():
    return {"refresh": {}, "access": {}, "tickets": {}, "sessions": {}, "logouts": [], "handoffs": []}


_state = _fresh()


def _token():
    # 32 characters of A-Z a-z 0-9 - _: valid as a refresh token of the shared record.
    return secrets.token_urlsafe(24)


def _unauthorized(why):
    return json_response({"error": why}, 401)


def _body(req):
    body = req.json()
    return body if isinstance(body, dict) else {}


def refresh(req):
    rt = _body(req).get("refreshToken")
    with _lock:
        user = _state["refresh"].pop(rt, None) if isinstance(rt, str) else None
        if user is None:
            return _unauthorized("unknown refresh token")
        token, new_rt = _token(), _token()
        _state["access"][token] = user
        _state["refresh"][new_rt] = user
    return {"token": token, "refreshToken": new_rt}


def logout(req):
    body = _body(req)
    rt = body.get("refreshToken")
    everywhere = body.get("everywhere") is True
    with _lock:
        user = _state["refresh"].get(rt) if isinstance(rt, str) else None
        _state["logouts"].append({"user": user, "everywhere": everywhere, "time": time.time()})
        if user is None:
            return _unauthorized("unknown refresh token")
        if everywhere:
            for table in ("refresh", "access", "sessions"):
                _state[table] = {k: u for k, u in _state[table].items() if u != user}
        else:
            _state["refresh"].pop(rt, None)
    return {"ok": True}


def ticket(req):
    auth = req.header("Authorization") or ""
    if not auth.startswith("Bearer "):
        return _unauthorized("no bearer token")
    if _body(req).get("panel") != "yelt-desktop":
        return json_response({"error": "unknown panel"}, 400)
    with _lock:
        user = _state["access"].get(auth[len("Bearer "):])
        if user is None:
            return _unauthorized("unknown access token")
        t = _token()
        _state["tickets"][t] = user
    return {"ticket": t}


def client_session(req):
    t = _body(req).get("ticket")
    with _lock:
        user = _state["tickets"].pop(t, None) if isinstance(t, str) else None
        if user is None:
            return _unauthorized("unknown ticket")
        token, rt = _token(), _token()
        _state["access"][token] = user
        _state["refresh"][rt] = user
    return {"user": {"id": user}, "token": token, "refreshToken": rt}


def _safe_next(next_path):
    # Only a path on this host: "//x" or "/\\x" would leave it.
    if not next_path.startswith("/") or next_path.startswith("//") or next_path.startswith("/\\"):
        return "/"
    return next_path


def session(req):
    t = req.params.get("ticket", "")
    next_path = _safe_next(req.params.get("next", "/"))
    with _lock:
        user = _state["tickets"].pop(t, None)
        _state["handoffs"].append({"valid": user is not None, "next": req.params.get("next"),
                                   "host": req.host, "time": time.time()})
        if user is None:
            return redirect(next_path)
        sid = _token()
        _state["sessions"][sid] = user
    cookie = "%s=%s; Path=/; Secure; HttpOnly; SameSite=Lax" % (SESSION_COOKIE, sid)
    return redirect(next_path, headers=[("Set-Cookie", cookie)])


def whoami(req):
    sid = req.cookies().get(SESSION_COOKIE)
    with _lock:
        user = _state["sessions"].get(sid) if sid else None
    if user is None:
        return _unauthorized("no session")
    return {"user": {"id": user}}


def _user(req):
    user = _body(req).get("user")
    return user if isinstance(user, str) and user else None


def seed(req):
    body = _body(req)
    user = _user(req)
    if user is None:
        return json_response({"error": "want {\"user\"}"}, 400)
    rt = body.get("refreshToken") if isinstance(body.get("refreshToken"), str) else _token()
    with _lock:
        _state["refresh"][rt] = user
    return {"refreshToken": rt}


def seed_access(req):
    user = _user(req)
    if user is None:
        return json_response({"error": "want {\"user\"}"}, 400)
    token = _token()
    with _lock:
        _state["access"][token] = user
    return {"token": token}


def seed_ticket(req):
    user = _user(req)
    if user is None:
        return json_response({"error": "want {\"user\"}"}, 400)
    t = _token()
    with _lock:
        _state["tickets"][t] = user
    return {"ticket": t}


def state(req):
    global _state
    with _lock:
        if req.method == "DELETE":
            _state = _fresh()
            return {"ok": True}
        return {
            "refreshTokens": dict(_state["refresh"]),
            "accessTokens": dict(_state["access"]),
            "tickets": dict(_state["tickets"]),
            "sessions": dict(_state["sessions"]),
            "logouts": list(_state["logouts"]),
            "handoffs": list(_state["handoffs"]),
        }


ROUTES = {
    ("POST", "/api/auth/refresh"): refresh,
    ("POST", "/api/auth/logout"): logout,
    ("POST", "/api/sso/ticket"): ticket,
    ("POST", "/api/sso/client-session"): client_session,
    ("GET", "/api/sso/session"): session,
    ("GET", "/api/sso/whoami"): whoami,
    ("POST", "/__signin/seed"): seed,
    ("POST", "/__signin/access"): seed_access,
    ("POST", "/__signin/ticket"): seed_ticket,
    ("GET", "/__signin/state"): state,
    ("DELETE", "/__signin/state"): state,
}
