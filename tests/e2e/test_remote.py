"""The remote-desktop build's engine commands against fake programs: systemctl and pkexec first
on PATH, and the engine in the "engine" folder beside the binary, each recording how it was
called."""

import json
import os
import shutil
import stat
import tempfile
import unittest

from e2e_lib import (APP, App, E2E, OUT, PANEL_URL, clear_faults, serve_json, set_step,
                     wait_report)

PANEL_HOST = PANEL_URL.split("/")[2]
ENGINE_DIR = os.path.join(os.path.dirname(os.path.realpath(APP)), "engine")
ENGINE = os.path.join(ENGINE_DIR, "velkoremotedesktop")

# Each fake writes one numbered file per call (the page makes one call at a time): its
# arguments, NUL-terminated.
RECORDER = """#!/bin/sh
n=$(ls "$VK_FAKE" | grep -c '^%(name)s\\.')
printf '%%s\\0' "$@" > "$VK_FAKE/%(name)s.$n"
"""

# The engine answers --velko-info with the next prepared output (info.N, exit status from
# info.N.exit) and --velko-new-password with nothing and a failure.
ENGINE_SCRIPT = """#!/bin/sh
n=$(ls "$VK_FAKE" | grep -c '^engine\\.')
printf '%s\\0' "$@" > "$VK_FAKE/engine.$n"
printf '%s' "$APPDIR" > "$VK_FAKE/appdir.$n"
case "$1" in
  --velko-info)
    n=$(cat "$VK_FAKE/info.next" 2>/dev/null || echo 0)
    echo $((n + 1)) > "$VK_FAKE/info.next"
    [ -f "$VK_FAKE/info.$n" ] && cat "$VK_FAKE/info.$n"
    exit $(cat "$VK_FAKE/info.$n.exit" 2>/dev/null || echo 0) ;;
  --velko-new-password)
    echo "no password today" >&2
    exit 3 ;;
esac
exit 0
"""

BAD = {"err": "bad password"}
OK = {"ok": None}
PASSWORDS = [
    ("abcdefg", BAD),  # 7 characters
    ("\u00df" * 8, OK),  # 8 characters, 16 bytes
    ("a" * 128, OK),
    ("a" * 129, BAD),
    ("\U0001f600" * 40, BAD),  # 40 characters, 160 bytes
    ("abcd'efgh", BAD),
    ('abcd"efgh', BAD),
    ("  spaced out  ", OK),  # passed on exactly, not trimmed
]

# (engine output, exit status, reply of velko_rd_info)
INFOS = [
    ("starting\nlistening on 5900\n   {\"service\": true, \"id\": \"x\", \"port\": 5900}\n", 0,
     {"service": True, "id": "x", "port": 5900, "installed": True}),
    ("log: a\r\n{\"service\": true, \"id\": \"crlf\", \"installed\": false}\r\n", 1,
     {"service": True, "id": "crlf", "installed": True}),
    ("ready\n[1, 2]\nno object here\n", 0, {"installed": True, "id": None}),
    ("{not json\n{\"service\": true, \"id\": \"later\"}\n", 0, {"installed": True, "id": None}),
    ("{\"service\": \"true\", \"id\": \"text\"}\n", 0,
     {"service": "true", "id": None, "installed": True}),
    ("{\"service\": 1, \"id\": \"one\", \"name\": \"desk\"}\n", 0,
     {"service": 1, "id": None, "name": "desk", "installed": True}),
    ("", 2, {"installed": True, "id": None}),
    (b"\xfe log\n{\"service\": true, \"id\": \"a\xffb\"}\n", 0,  # not UTF-8: replaced
     {"service": True, "id": "a\ufffdb", "installed": True}),
]


def page(t):
    return "https://%s/app/remote-desktop?t=%s" % (PANEL_HOST, t)


class RemoteDesktop(E2E):
    def setUp(self):
        super().setUp()
        clear_faults()
        self.remove_engine_dir()  # left over from an interrupted run; only this module uses it
        for other in ["/opt/velko-remote-desktop/velkoremotedesktop", "/usr/bin/velkoremotedesktop"]:
            if os.path.exists(other):
                self.skipTest("an engine is installed on this machine: " + other)
        self.fake = tempfile.mkdtemp(prefix="rd-fakes-", dir=OUT)
        for name in ["systemctl", "pkexec"]:
            self.write(os.path.join(self.fake, name), RECORDER % {"name": name}, executable=True)
        self.engine_script = os.path.join(self.fake, "engine-script")
        self.write(self.engine_script, ENGINE_SCRIPT, executable=True)
        for i, (output, status, _) in enumerate(INFOS):
            self.write(os.path.join(self.fake, "info.%d" % i), output)
            self.write(os.path.join(self.fake, "info.%d.exit" % i), str(status))

    def tearDown(self):
        self.remove_engine_dir()
        shutil.rmtree(self.fake, ignore_errors=True)

    def remove_engine_dir(self):
        if os.path.islink(ENGINE_DIR):
            os.unlink(ENGINE_DIR)
        elif os.path.isdir(ENGINE_DIR):
            shutil.rmtree(ENGINE_DIR)

    def write(self, path, text, executable=False):
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("utf-8"))
        if executable:
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def calls(self, name):
        """Argument lists of every call of the fake, in the order of the calls."""
        found = []
        for entry in os.listdir(self.fake):
            prog, _, n = entry.partition(".")
            if prog == name and n.isdigit():
                with open(os.path.join(self.fake, entry), "rb") as f:
                    found.append((int(n), [a.decode("utf-8") for a in f.read().split(b"\0")[:-1]]))
        return [args for _, args in sorted(found)]

    def appdirs(self):
        out = set()
        for entry in os.listdir(self.fake):
            if entry.startswith("appdir."):
                with open(os.path.join(self.fake, entry)) as f:
                    out.add(f.read())
        return out

    def test_engine_commands_through_the_page(self):
        # A directory with the engine's name is passed over: no engine yet.
        os.makedirs(ENGINE)
        env = {"VK_FAKE": self.fake, "PATH": self.fake + os.pathsep + os.environ["PATH"]}
        with App(args=[page("engine")], env=env) as app:
            r = wait_report("rd-none")
            self.assertEqual(r["ready"], OK)
            self.assertEqual(r["start"], OK)
            self.assertEqual(r["info"], {"ok": {"installed": False}})
            self.assertEqual(r["newPassword"], {"err": "engine not installed"})
            self.assertEqual(r["setPassword"], {"err": "engine not installed"})
            self.assertEqual(r["setPasswordShort"], BAD)  # the password rules come first
            self.assertIn("invalid args `password`", r["setPasswordMissing"]["err"])
            self.assertEqual(self.calls("systemctl"),
                             [["--user", "start", "velko-remote-desktop.service"]])
            self.assertEqual(self.calls("pkexec"), [])
            self.assertEqual(self.calls("engine"), [])

            # Now an engine, reached through a symbolic link.
            os.rmdir(ENGINE)
            os.symlink(self.engine_script, ENGINE)
            serve_json("/e2e-cases/rd", {"passwords": [p for p, _ in PASSWORDS],
                                         "infos": len(INFOS)})
            set_step("rd", 1)
            r = wait_report("rd-engine")
            for (password, want), got in zip(PASSWORDS, r["passwords"]):
                self.assertEqual(got, want, password)
            accepted = [p for p, want in PASSWORDS if want == OK]
            self.assertEqual(self.calls("pkexec"),
                             [[ENGINE, "--password", p] for p in accepted])
            # It printed nothing and failed: still no error.
            self.assertEqual(r["newPassword"], OK)
            for (output, _, want), got in zip(INFOS, r["infos"]):
                self.assertEqual(got, {"ok": want}, output)
            engine_calls = self.calls("engine")
            self.assertEqual(engine_calls,
                             [["--velko-new-password"]] + [["--velko-info"]] * len(INFOS))
            self.assertEqual(self.appdirs(), {ENGINE_DIR})

            # A regular file without execute permission is still the engine; running it fails.
            os.unlink(ENGINE)
            self.write(ENGINE, "not a program\n")
            set_step("rd", 2)
            r = wait_report("engine")
            self.assertIn("err", r["info"])
            self.assertIn("err", r["newPassword"])
            self.assertNotEqual(r["info"]["err"], "engine not installed")
            self.assertEqual(r["setPassword"], OK)  # pkexec itself started
            self.assertEqual(self.calls("pkexec")[-1], [ENGINE, "--password", "long enough"])
            self.assertEqual(len(self.calls("engine")), len(engine_calls))
            self.assertTrue(app.alive())


if __name__ == "__main__":
    unittest.main()
