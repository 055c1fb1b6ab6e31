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


class FileOpens:
    """Counts the opens of one file in a directory (inotify), whoever opens it: a way to wait for
    a watcher's next passes instead of sleeping through them."""

    IN_OPEN = 0x20

    def __init__(self, directory, name):
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, directory.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + directory)
        self.name = name.encode()
        self.count = 0

    def poll(self):
        import struct
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            off = 0
            while off < len(data):
                _wd, _mask, _cookie, length = struct.unpack_from("iIII", data, off)
                if data[off + 16:off + 16 + length].rstrip(b"\0") == self.name:
                    self.count += 1
                off += 16 + length

    def wait(self, count, timeout=20):
        wait_for(lambda: self.poll() >= count, timeout, "%d opens of %s" % (count, self.name))

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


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


# -- windows, steps and further instances (window, access and remote-desktop tests) -------------

def set_step(name, value):
    """Lets a page waiting in vk.step(name, n) go on once value >= n: GET /e2e-step/<name> on
    any host answers value from then on."""
    api("POST", "/__control", {"path": "/e2e-step/" + name, "mode": "json:" + json.dumps(value)})


def serve_json(path, value):
    """GET path (any host) answers value as JSON until clear_faults()."""
    api("POST", "/__control", {"path": path, "mode": "json:" + json.dumps(value)})


def clear_faults():
    api("DELETE", "/__control")


import ctypes  # noqa: E402
import ctypes.util  # noqa: E402

_xlib = None


def _x11():
    global _xlib
    if _xlib is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        vp, ul, ci = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        lib.XOpenDisplay.restype = vp
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ul
        lib.XDefaultRootWindow.argtypes = [vp]
        lib.XInternAtom.restype = ul
        lib.XInternAtom.argtypes = [vp, ctypes.c_char_p, ci]
        lib.XGetAtomName.restype = vp
        lib.XGetAtomName.argtypes = [vp, ul]
        lib.XGetWindowProperty.argtypes = [vp, ul, ul, ctypes.c_long, ctypes.c_long, ci, ul,
                                           ctypes.POINTER(ul), ctypes.POINTER(ci),
                                           ctypes.POINTER(ul), ctypes.POINTER(ul),
                                           ctypes.POINTER(vp)]
        lib.XFree.argtypes = [vp]
        lib.XCloseDisplay.argtypes = [vp]
        lib.XFlush.argtypes = [vp]
        lib.XSendEvent.argtypes = [vp, ul, ci, ctypes.c_long, vp]
        _xlib = lib
    return _xlib


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


class XDisplay:
    """A connection to the test display for what xdotool cannot read: the window manager's list
    of managed windows and their UTF-8 titles, pids and states, and a polite close request."""

    def __init__(self):
        self.x = _x11()
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("cannot open the display")
        self.root = self.x.XDefaultRootWindow(self.d)

    def close(self):
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name):
        return self.x.XInternAtom(self.d, name.encode(), 0)

    def prop(self, win, name):
        """The property's bytes (format 8) or list of numbers, or None when it is not set."""
        t, f = ctypes.c_ulong(), ctypes.c_int()
        n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        rc = self.x.XGetWindowProperty(self.d, win, self.atom(name), 0, 1 << 20, 0, 0,
                                       ctypes.byref(t), ctypes.byref(f), ctypes.byref(n),
                                       ctypes.byref(after), ctypes.byref(data))
        try:
            if rc != 0 or not t.value:
                return None
            if f.value == 8:
                return ctypes.string_at(data, n.value)
            kind = ctypes.c_ulong if f.value == 32 else ctypes.c_ushort  # 32 = longs client-side
            return list((kind * n.value).from_address(data.value))
        finally:
            if data:
                self.x.XFree(data)

    def atom_name(self, a):
        p = self.x.XGetAtomName(self.d, a)
        try:
            return ctypes.string_at(p).decode()
        finally:
            self.x.XFree(p)

    def clients(self):
        """Top-level windows that the window manager manages (mapped ones)."""
        return self.prop(self.root, "_NET_CLIENT_LIST") or []

    def name(self, win):
        v = self.prop(win, "_NET_WM_NAME")
        return None if v is None else v.decode("utf-8", "replace")

    def pid(self, win):
        v = self.prop(win, "_NET_WM_PID")
        return v[0] if v else None

    def states(self, win):
        return [self.atom_name(a) for a in (self.prop(win, "_NET_WM_STATE") or [])]

    def request_close(self, win):
        """Asks the window manager to close the window, as its close button would."""
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.send_event = 1
        ev.xclient.window = win
        ev.xclient.message_type = self.atom("_NET_CLOSE_WINDOW")
        ev.xclient.format = 32
        ev.xclient.data[1] = 2  # source: a pager or tool
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        self.x.XSendEvent(self.d, self.root, 0, mask, ctypes.byref(ev))
        self.x.XFlush(self.d)


def app_windows(pid):
    """{title: [window ids]} of the managed windows of process pid."""
    out = {}
    with XDisplay() as x:
        for w in x.clients():
            if x.pid(w) == pid:
                out.setdefault(x.name(w), []).append(str(w))
    return out


def wait_window(pid, title, timeout=30):
    """The one managed window of pid with this title, once it is there."""
    return wait_for(lambda: (app_windows(pid).get(title) or [None])[0], timeout,
                    "a window titled %r" % title)


def close_window(win):
    with XDisplay() as x:
        x.request_close(int(win))


def window_states(win):
    with XDisplay() as x:
        return x.states(int(win))


def is_viewable(win):
    r = subprocess.run(["xwininfo", "-id", str(win)], capture_output=True, text=True)
    return "Map State: IsViewable" in r.stdout


def wait_geometry(win, size, timeout=20):
    """The window's geometry once it is size (or the last one seen, for the assertion)."""
    try:
        wait_for(lambda: window_geometry(str(win)) == tuple(size), timeout, "geometry")
    except AssertionError:
        pass
    return window_geometry(str(win))


def processes_of(binary):
    """{pid: argv} of the running processes whose executable is binary."""
    real = os.path.realpath(binary)
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) != real:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
        except OSError:
            continue
        found[int(entry)] = argv
    return found


def end_process(pid, timeout=10):
    """SIGTERM, then SIGKILL, for one process that the test started indirectly."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not os.path.exists("/proc/%d" % pid) or _zombie(pid):
            return
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# -- helpers of the page-script, store and download tests ----------------------------------------

def fake_program(directory, name, script):
    """Writes an executable shell script `name` into `directory` (made when missing)."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)
    return path


def recording_program(directory, name, log, exit_code=0):
    """A program that appends its arguments to `log` as one JSON array per line and exits with
    `exit_code`; lines are appended with a single write, so concurrent runs do not mix."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/usr/bin/python3\n"
                "import json, os, sys\n"
                "line = (json.dumps(sys.argv[1:]) + '\\n').encode()\n"
                "fd = os.open(%r, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)\n"
                "os.write(fd, line)\n"
                "os.close(fd)\n"
                "sys.exit(%d)\n" % (log, exit_code))
    os.chmod(path, 0o755)
    return path


def recorded_calls(log):
    """The argument lists a recording program wrote, in the order they were appended."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line) for line in f if line.strip()]


def path_with(directory):
    """PATH with `directory` first and the usual system directories after it."""
    return directory + os.pathsep + os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin")


def scratch_dir(prefix):
    """A fresh directory under /tmp whose path holds no maker word (some checks need that)."""
    path = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    assert "velko" not in path.lower(), path
    return path


def panel_requests(path=None, host=None):
    """The test panel's request log, optionally only one path and host."""
    got = api("GET", "/__requests")
    return [r for r in got if (path is None or r["path"] == path) and
            (host is None or r["host"] == host)]


def clear_panel_requests():
    api("DELETE", "/__requests")


def post_report(name, data):
    """Stores a report as a page would: a way to hand a table to a page, which reads /__reports."""
    api("POST", "/__report", {"name": name, "data": data})


def served_files():
    """What the panel's /files route has served: {"host","name","size","sent","complete"}."""
    return api("GET", "/__files")


def clear_served_files():
    api("DELETE", "/__files")


_files_module = None


def generated_file(size):
    """The bytes that the panel's /files route serves for ?size=`size`."""
    global _files_module
    if _files_module is None:
        import importlib.util
        here = os.path.dirname(os.path.abspath(__file__))
        support = os.path.join(here, "..", "support")
        routes = os.path.join(support, "panel_routes")
        import sys
        if support not in sys.path:
            sys.path.insert(0, support)  # files.py imports panel_api
        loader_def = importlib.util.spec_from_file_location("e2e_files_route",
                                                            os.path.join(routes, "files.py"))
        _files_module = importlib.util.module_from_spec(loader_def)
        loader_def.loader.exec_module(_files_module)
    return _files_module.generated(size)


def file_script():
    """The stand-in program that the panel's /files route serves for ?content=script."""
    generated_file(0)
    return _files_module.SCRIPT
