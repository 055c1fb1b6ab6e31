#!/usr/bin/python3
"""Checks the test harness itself; run as
    tests/support/services --x11 --keyring --panel --pages tests/support/selftest_pages -- \
        /usr/bin/python3 tests/support/selftest.py
"""

import http.client
import json
import os
import socket
import ssl
import subprocess
import unittest
import urllib.parse

CA = os.environ.get("VELKO_TEST_CA", "")


def https(host, method, path, body=None, headers=None, port=443, context=None):
    ctx = context or ssl.create_default_context(cafile=CA)
    conn = http.client.HTTPSConnection(host, port, context=ctx, timeout=10)
    conn.request(method, path, body=body, headers=headers or {})
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply, data


def control(method, path, value=None):
    body = json.dumps(value).encode() if value is not None else None
    reply, data = https("panel.velko.test", method, path, body, {"Content-Type": "application/json"})
    return reply.status, json.loads(data) if data else None


class Sandbox(unittest.TestCase):
    def test_test_hosts_resolve_to_loopback(self):
        for name in ["panel.velko.test", "www.velko.test", "store.velko.test", "deep.sub.velko.test",
                     "velko.test", "notvelko.test", "other.test", "localhost"]:
            self.assertEqual(socket.gethostbyname(name), "127.0.0.1", name)
        self.assertEqual(socket.gethostbyname("silent.velko.test"), "127.0.0.2")
        self.assertEqual(socket.gethostbyname("refused.velko.test"), "127.0.0.3")

    def test_private_services_are_exported(self):
        self.assertEqual(os.environ.get("VELKO_SANDBOXED"), "1")
        self.assertEqual(os.environ.get("DISPLAY"), ":99")
        self.assertTrue(os.environ.get("HOME", "").startswith(os.environ["VELKO_SERVICES_RUN"]))
        self.assertEqual(os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode & 0o777, 0o700)
        self.assertEqual(os.environ.get("VELKO_TEST_PANEL"), "https://panel.velko.test")
        self.assertTrue(os.path.isdir(os.environ["VELKO_TEST_PANEL_DIR"]))

    def test_x_display_answers(self):
        self.assertEqual(subprocess.run(["xdpyinfo"], capture_output=True).returncode, 0)

    def test_keyring_stores_and_finds(self):
        subprocess.run(["secret-tool", "store", "--label=t", "service", "selftest", "username", "u",
                        "target", "default"], input=b"s3cret", check=True)
        out = subprocess.run(["secret-tool", "lookup", "service", "selftest", "username", "u",
                              "target", "default"], capture_output=True, check=True).stdout
        self.assertEqual(out, b"s3cret")


class Panel(unittest.TestCase):
    def setUp(self):
        for path in ("/__control", "/__requests", "/__reports", "/__signin/state"):
            self.assertEqual(control("DELETE", path)[0], 200)

    def test_pages_by_host_with_default_fallback_and_sidecar_headers(self):
        reply, data = https("www.velko.test", "GET", "/hello.txt")
        self.assertEqual((reply.status, data), (200, b"hello from www\n"))
        self.assertEqual(reply.getheader("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(reply.getheader("X-Selftest"), "yes")
        reply, data = https("other.test", "GET", "/")
        self.assertEqual(reply.status, 200)
        self.assertIn(b"default site", data)
        self.assertEqual(https("other.test", "GET", "/hello.txt")[0].status, 404)
        self.assertEqual(https("www.velko.test", "GET", "/../../etc/passwd")[0].status, 404)

    def test_every_listener_answers(self):
        self.assertEqual(https("panel.velko.test", "GET", "/", port=8443)[0].status, 200)
        conn = http.client.HTTPConnection("velko.test", 80, timeout=10)
        conn.request("GET", "/")
        self.assertEqual(conn.getresponse().status, 200)

    def test_untrusted_silent_and_refused_endpoints(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            https("panel.velko.test", "GET", "/", port=9443)
        with socket.create_connection(("silent.velko.test", 443), timeout=5) as s:
            s.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                s.recv(1)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("refused.velko.test", 443), timeout=5)

    def test_requests_are_logged_with_exact_bodies(self):
        https("store.velko.test", "POST", "/x?y=1", b"\x00\xffbody", {"X-Test": "1"})
        status, log = control("GET", "/__requests")
        self.assertEqual(len(log), 1)
        entry = log[0]
        self.assertEqual((entry["method"], entry["host"], entry["path"], entry["query"]),
                         ("POST", "store.velko.test", "/x", "y=1"))
        self.assertIn(["X-Test", "1"], entry["headers"])
        import base64
        self.assertEqual(base64.b64decode(entry["body"]), b"\x00\xffbody")
        with open(os.path.join(os.environ["VELKO_TEST_PANEL_DIR"], "requests.jsonl")) as f:
            # The file keeps the whole run's history; DELETE clears only the list.
            self.assertEqual(json.loads(f.readlines()[-1])["path"], "/x")

    def test_reports_keep_the_page_and_allow_other_origins(self):
        reply, _ = https("www.velko.test", "OPTIONS", "/__report",
                         headers={"Origin": "https://www.velko.test",
                                  "Access-Control-Request-Method": "POST"})
        self.assertEqual(reply.status, 204)
        self.assertEqual(reply.getheader("Access-Control-Allow-Origin"), "https://www.velko.test")
        https("www.velko.test", "POST", "/__report", json.dumps({"ok": 1}).encode(),
              {"Referer": "https://www.velko.test/page.html?q", "Content-Type": "application/json"})
        status, reports = control("GET", "/__reports")
        self.assertEqual(len(reports), 1)
        self.assertEqual((reports[0]["host"], reports[0]["path"], reports[0]["report"]),
                         ("www.velko.test", "/page.html", {"ok": 1}))

    def test_fault_modes(self):
        control("POST", "/__control", {"path": "/f", "mode": 503})
        self.assertEqual(https("panel.velko.test", "GET", "/f")[0].status, 503)
        control("POST", "/__control", {"path": "/f", "mode": "json:[1]", "times": 1})
        self.assertEqual(https("panel.velko.test", "GET", "/f")[1], b"[1]")
        self.assertEqual(https("panel.velko.test", "GET", "/f")[0].status, 404, "times ran out")
        control("POST", "/__control", {"path": "/f", "mode": "empty", "host": "www.velko.test"})
        self.assertEqual(https("www.velko.test", "GET", "/f")[1], b"")
        self.assertEqual(https("panel.velko.test", "GET", "/f")[0].status, 404, "other host")
        control("POST", "/__control", {"path": "/f", "mode": "silent"})
        ctx = ssl.create_default_context(cafile=CA)
        conn = http.client.HTTPSConnection("panel.velko.test", 443, context=ctx, timeout=1)
        with self.assertRaises(socket.timeout):
            conn.request("GET", "/f")
            conn.getresponse()
        conn.close()

    def test_signin_flow_ends_in_a_session_cookie(self):
        _, seeded = control("POST", "/__signin/seed", {"user": "u1"})
        reply, data = https("panel.velko.test", "POST", "/api/auth/refresh",
                            json.dumps({"refreshToken": seeded["refreshToken"]}).encode())
        tokens = json.loads(data)
        reply, data = https("panel.velko.test", "POST", "/api/sso/ticket",
                            json.dumps({"panel": "yelt-desktop"}).encode(),
                            {"Authorization": "Bearer " + tokens["token"]})
        ticket = json.loads(data)["ticket"]
        self.assertGreaterEqual(len(ticket), 16)
        query = urllib.parse.urlencode({"ticket": ticket, "next": "/app/x?y=1"})
        reply, _ = https("panel.velko.test", "GET", "/api/sso/session?" + query)
        self.assertEqual(reply.status, 302)
        self.assertEqual(reply.getheader("Location"), "/app/x?y=1")
        cookie = reply.getheader("Set-Cookie").split(";")[0]
        reply, data = https("panel.velko.test", "GET", "/api/sso/whoami", headers={"Cookie": cookie})
        self.assertEqual(json.loads(data), {"user": {"id": "u1"}})
        # A spent ticket gives no cookie.
        reply, _ = https("panel.velko.test", "GET", "/api/sso/session?" + query)
        self.assertIsNone(reply.getheader("Set-Cookie"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
