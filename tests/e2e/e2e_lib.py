"""Helpers of the end-to-end tests: start the real application under the test services, read
what its pages reported to the test panel, take screenshots. Runs inside tests/support/services
(--x11 --keyring --panel), which exports DISPLAY, VELKO_TEST_CA and the test panel's address."""

import json
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

PANEL = os.environ.get("VELKO_TEST_PANEL", "https://panel.velko.test")
CA = os.environ["VELKO_TEST_CA"]
APP = os.environ["VELKO_APP"]
PANEL_URL = os.environ["VELKO_PANEL_URL"]
OUT = os.environ.get("VELKO_E2E_OUT", tempfile.mkdtemp(prefix="velko-e2e-"))
_ctx = ssl.create_default_context(cafile=CA)


def api(method, path, body=None, host=PANEL):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(host + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, context=_ctx, timeout=10) as r:
        text = r.read().decode()
        return json.loads(text) if text else None


def reports():
    return api("GET", "/__reports")


def clear_reports():
    api("DELETE", "/__reports")


def wait_for(pred, timeout=30, what="condition", step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def wait_report(name, timeout=40, count=1):
    def find():
        got = [r for r in reports() if r["report"].get("name") == name]
        return got if len(got) >= count else None
    got = wait_for(find, timeout, "page report " + name)
    return got[count - 1]["report"]["data"] if count == 1 else [g["report"]["data"] for g in got]


_wm = None


def ensure_window_manager():
    """Maximize and focus need a window manager; Xvfb has none of its own."""
    global _wm
    if _wm is None and shutil.which("openbox"):
        _wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)


class App:
    """One running instance of the application."""

    def __init__(self, args=(), env=None, binary=None):
        ensure_window_manager()
        self.err_path = tempfile.mktemp(prefix="app-stderr-", dir=OUT)
        self.out_path = tempfile.mktemp(prefix="app-stdout-", dir=OUT)
        full_env = dict(os.environ)
        full_env.setdefault("LANG", "en_US.UTF-8")
        full_env.update(env or {})
        for k, v in list(full_env.items()):
            if v is None:
                del full_env[k]
        self._err = open(self.err_path, "wb")
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([binary or APP, *args], env=full_env, stdout=self._out,
                                     stderr=self._err, stdin=subprocess.DEVNULL)

    def stderr(self):
        self._err.flush()
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        self._out.flush()
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def signin_lines(self):
        return [l for l in self.stderr().splitlines() if l.startswith("[velko-signin] ")]

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._err.close()
        self._out.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def screenshot(name):
    path = os.path.join(OUT, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def image_colors(path):
    out = subprocess.run(["convert", path, "-format", "%k", "info:"], check=True,
                         capture_output=True, text=True).stdout
    return int(out.strip())


def windows_named(title):
    """X window ids with this exact title (needs xdotool)."""
    r = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"], capture_output=True,
                       text=True)
    return [w for w in r.stdout.split()]


def window_geometry(win):
    r = subprocess.run(["xdotool", "getwindowgeometry", win], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        line = line.strip()
        if line.startswith("Geometry:"):
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    return None


class E2E(unittest.TestCase):
    """Clears the page reports before each test."""

    def setUp(self):
        clear_reports()
