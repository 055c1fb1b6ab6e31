"""The store install bridge in the real web view: the store page downloads real files from the test
panel over https, the bridge streams them into the program and installs them into a temporary
$HOME/Applications, and lists and launches what is installed."""

import os
import shutil
import stat
import unittest

from e2e_lib import (App, E2E, PANEL_URL, clear_panel_requests, clear_reports, clear_served_files,
                     file_script, generated_file, panel_requests, path_with, recorded_calls,
                     recording_program, scratch_dir, screenshot, served_files, wait_for,
                     wait_report)

PANEL_HOST = PANEL_URL.split("/")[2]
STORE = "https://store.velko.test"


class StoreBridge(E2E):
    @classmethod
    def setUpClass(cls):
        clear_reports()
        clear_panel_requests()
        clear_served_files()
        cls.work = work = scratch_dir("e2e-store-")
        cls.home = os.path.join(work, "home")
        cls.tmp = os.path.join(work, "tmp")
        os.makedirs(cls.home)
        os.makedirs(cls.tmp)
        bindir = os.path.join(work, "bin")
        cls.pkexec_log = os.path.join(work, "pkexec.log")
        cls.run_log = os.path.join(work, "run.log")
        # The package tool refuses: the install reports its exit code.
        recording_program(bindir, "pkexec", cls.pkexec_log, exit_code=100)
        env = {"HOME": cls.home, "TMPDIR": cls.tmp, "PATH": path_with(bindir),
               "VELKO_E2E_RUN_LOG": cls.run_log}
        start = "https://%s/app/dorvik-desktop?t=go&next=store" % PANEL_HOST
        cls.app = App(args=[start], env=env)
        try:
            cls.panel = wait_report("panel-store", timeout=60)
            cls.r = wait_report("store", timeout=120)
            wait_for(lambda: recorded_lines(cls.run_log), 20, "the launched program's record")
            cls.shot = screenshot("store-page")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        shutil.rmtree(cls.work, True)

    def setUp(self):
        pass  # the reports of the one page run are read by every check

    # -- helpers ---------------------------------------------------------------------------

    def replies(self, key=None, op=None):
        return [d for d in self.r["replies"] if (key is None or d.get("key") == key) and
                (op is None or d["op"] == op)]

    def states(self, key):
        return [d["state"] for d in self.replies(key, "state")]

    def final(self, key):
        return self.replies(key, "state")[-1]

    def applications(self, name=""):
        return os.path.join(self.home, "Applications", name)

    def dorvik_dir(self):
        """Every entry of the store's download directory and of the downloads' own directories."""
        d = os.path.join(self.tmp, "velko-dorvik")
        found = []
        for top, dirs, files in os.walk(d):
            found += [os.path.relpath(os.path.join(top, n), d) for n in dirs + files]
        return sorted(found)

    # -- checks ----------------------------------------------------------------------------

    def test_the_bridge_greets_and_answers_only_requests_of_its_own_window(self):
        self.assertNotIn("error", self.r)
        self.assertEqual(self.r["origin"], STORE)
        # Also on the panel host, where the page was first opened.
        self.assertEqual(self.panel["origin"], "https://" + PANEL_HOST)
        self.assertEqual(self.panel["replies"][0]["op"], "hello")
        # One greeting by itself, one for the valid request and one for the last one; the
        # markers "1" and true, a missing marker and the frame's requests got nothing.
        self.assertEqual(self.r["unsolicitedHellos"], 1)
        self.assertTrue(self.r["frameLoaded"])
        hellos = self.replies(op="hello")
        self.assertEqual(len(hellos), 3)
        for h in hellos:
            self.assertEqual(h, {"ownWindow": True, "origin": STORE, "op": "hello", "ok": True,
                                 "velkoDorvikReply": 1})
        self.assertEqual([d for d in self.replies(op="installed") if d["id"] == "from-frame"], [])
        self.assertEqual(self.replies("nobody"), [])

    def test_addresses_outside_the_trusted_domain_are_refused_before_any_download(self):
        for key in ["bad-http", "bad-host", "bad-lookalike", "bad-port", "bad-user",
                    "bad-user-only", "bad-no-url"]:
            got = self.replies(key)
            self.assertEqual(got, [{"ownWindow": True, "origin": STORE, "op": "state", "key": key,
                                    "state": "failed", "reason": "not a Velko address",
                                    "velkoDorvikReply": 1}], key)
        names = [f["name"] for f in served_files()]
        self.assertFalse([n for n in names if n.startswith("Refused-")], names)
        self.assertFalse([r for r in panel_requests() if "Refused-" in r["path"]])
        # The parser writes the default port out of the address, which then passes.
        self.assertEqual(self.final("default-port")["state"], "installed")

    def test_a_full_install_reports_progress_and_lands_in_applications(self):
        size = 3145728
        got = self.replies("tool")
        self.assertEqual(self.states("tool"), ["downloading", "verifying", "installing", "installed"])
        ops = [d["op"] if d["op"] != "state" else d["state"] for d in got]
        progress = self.replies("tool", "progress")
        # downloading, the progress replies, then the rest in order.
        self.assertEqual(ops, ["downloading"] + ["progress"] * len(progress) +
                         ["verifying", "installing", "installed"])
        interim, last = progress[:-1], progress[-1]
        self.assertGreaterEqual(len(interim), 1, "a slow download gives progress on the way")
        received = [p["received"] for p in interim]
        self.assertEqual(received, sorted(received))
        for p in interim:
            self.assertEqual(p["total"], size)
            self.assertLess(p["received"], size)
            self.assertGreater(p["rate"], 0)
        self.assertEqual({k: last[k] for k in ("received", "total", "rate")},
                         {"received": size, "total": size, "rate": 0})

        path = self.applications("Tool-1.2.3-x86_64.AppImage")
        self.assertEqual(self.final("tool")["path"], path)
        with open(path, "rb") as f:
            self.assertTrue(f.read() == generated_file(size), "the installed bytes differ")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)
        # The download itself is gone from the program's download directory.
        self.assertFalse([n for n in self.dorvik_dir() if n.endswith("Tool-1.2.3-x86_64.AppImage")])
        # One download, made with the page's own request.
        served = [f for f in served_files() if f["name"] == "Tool-1.2.3-x86_64.AppImage"]
        self.assertEqual(len(served), 1)
        self.assertTrue(served[0]["complete"])

    def test_downloads_without_content_length(self):
        # No size at all: interim totals are 0 and the last one is what arrived.
        progress = self.replies("nolen", "progress")
        self.assertEqual(self.states("nolen"), ["downloading", "verifying", "installing", "installed"])
        self.assertGreaterEqual(len(progress), 2)
        for p in progress[:-1]:
            self.assertEqual(p["total"], 0)
        self.assertEqual((progress[-1]["received"], progress[-1]["total"]), (300000, 300000))
        with open(self.applications("Nolen-0.1.AppImage"), "rb") as f:
            self.assertTrue(f.read() == generated_file(300000))
        # With a catalogue size, that is the total.
        progress = self.replies("nolen-size", "progress")
        self.assertEqual(self.final("nolen-size")["state"], "installed")
        self.assertGreaterEqual(len(progress), 2)
        for p in progress:
            self.assertEqual(p["total"], 200000)
        self.assertEqual(progress[-1]["received"], 200000)
        # The server really sent them without a length, on the host the page named.
        nolen = [f for f in served_files() if f["name"] == "Nolen-0.1.AppImage"]
        self.assertEqual([f["host"] for f in nolen], ["deep.sub.velko.test"])
        reqs = panel_requests("/files/Nolen-0.1.AppImage")
        self.assertEqual(len(reqs), 1)

    def test_a_relative_address_is_resolved_against_the_store_page(self):
        self.assertEqual(self.final("relative")["state"], "installed")
        self.assertEqual(self.final("relative")["path"], self.applications("Rel-1.0.AppImage"))
        self.assertEqual([r["host"] for r in panel_requests("/files/Rel-1.0.AppImage")],
                         ["store.velko.test"])

    def test_the_catalogue_size_allows_4096_bytes_and_jobs_run_one_after_another(self):
        self.assertEqual(self.states("edge"), ["downloading", "verifying", "installing", "installed"])
        self.assertEqual(self.states("over"), ["downloading", "verifying", "failed"])
        self.assertEqual(self.final("over")["reason"], "size differs from the catalogue")
        self.assertFalse(os.path.exists(self.applications("Over-1.0.AppImage")))
        self.assertTrue(os.path.exists(self.applications("Edge-1.0.AppImage")))
        # Posted together, the second job began only after the first had ended.
        order = [(d.get("key"), d.get("state", d["op"])) for d in self.r["replies"]]
        self.assertLess(order.index(("edge", "installed")), order.index(("over", "downloading")))

    def test_failures_give_their_reasons_and_leave_no_download_behind(self):
        self.assertEqual(self.states("missing"), ["downloading", "failed"])
        self.assertEqual(self.final("missing")["reason"], "download 404")
        self.assertEqual(self.states("deb"), ["downloading", "verifying", "installing", "failed"])
        self.assertEqual(self.final("deb")["reason"], "installer exit 100")
        calls = recorded_calls(self.pkexec_log)
        self.assertEqual([c[:3] for c in calls], [["apt-get", "install", "-y"]])
        # The package lay alone in a private directory of its own in the download directory.
        package = calls[0][3]
        self.assertEqual(os.path.basename(package), "tool_1.0_amd64.deb")
        self.assertEqual(os.path.dirname(os.path.dirname(package)),
                         os.path.join(self.tmp, "velko-dorvik"))
        # Every download was installed, cancelled or deleted after its failure.
        self.assertEqual(self.dorvik_dir(), [])

    def test_a_cancel_during_the_download_stops_it(self):
        got = self.states("slow")
        self.assertEqual(got, ["downloading", "cancelled"])
        self.assertTrue(self.final("slow")["reason"])
        self.assertGreaterEqual(len(self.replies("slow", "progress")), 1)
        self.assertFalse(os.path.exists(self.applications("Slow-9.AppImage")))
        self.assertFalse([n for n in self.dorvik_dir() if n.endswith("Slow-9.AppImage")])
        # The server saw the connection end before the whole file was sent.
        slow = wait_for(lambda: [f for f in served_files() if f["name"] == "Slow-9.AppImage" and
                                 f["sent"] < f["size"]], 20, "the aborted download")
        self.assertFalse(slow[0]["complete"])

    def test_installed_programs_are_listed_and_launched(self):
        vt = self.applications("Velko-Tool-1.2.3.AppImage")
        self.assertEqual(self.final("velko-tool")["path"], vt)
        with open(vt, "rb") as f:
            self.assertEqual(f.read(), file_script())
        self.assertEqual(stat.S_IMODE(os.stat(vt).st_mode), 0o755)

        listing = [d for d in self.replies(op="installed") if d["id"] == "list"]
        self.assertEqual(len(listing), 1)
        apps = {a["key"]: a for a in listing[0]["apps"]}
        self.assertEqual(set(apps), {"Tool-1.2.3-x86_64.AppImage", "Nolen-0.1.AppImage",
                                     "Sized-0.2.AppImage", "Rel-1.0.AppImage", "Port-1.0.AppImage",
                                     "Edge-1.0.AppImage", "Velko-Tool-1.2.3.AppImage"})
        self.assertEqual(apps["Tool-1.2.3-x86_64.AppImage"],
                         {"key": "Tool-1.2.3-x86_64.AppImage", "name": "Tool-1.2.3-x86_64",
                          "version": "1.2.3",
                          "location": self.applications("Tool-1.2.3-x86_64.AppImage")})
        self.assertEqual(apps["Velko-Tool-1.2.3.AppImage"]["location"], vt)
        self.assertEqual([list(a) for a in listing[0]["apps"]][0],
                         ["key", "location", "name", "version"])

        launched = {d["id"]: d for d in self.replies(op="launched")}
        self.assertNotIn("error", launched["run"])
        self.assertNotIn("error", launched["quoted"])
        self.assertEqual(launched["no-maker"]["error"], "not a Velko program")
        self.assertEqual(launched["missing"]["error"], "not installed")
        self.assertEqual(launched["no-path"]["error"], "not a Velko program")
        # The program ran, without arguments, once for each successful launch.
        wait_for(lambda: len(recorded_lines(self.run_log)) >= 2, 20, "both launches")
        self.assertEqual(recorded_lines(self.run_log), ["ran %s 0" % vt] * 2)
        self.assertTrue(self.app.alive())


def recorded_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.strip() for l in f if l.strip()]


if __name__ == "__main__":
    unittest.main()
