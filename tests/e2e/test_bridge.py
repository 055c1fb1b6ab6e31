"""The command bridge against hostile pages: oversized calls from a refused page, events after
the panel is replaced, values that cannot cross, texts with unpaired surrogates, unbounded
windows and downloads that web content starts."""

import json
import os
import time
import unittest

from e2e_lib import (OUT, App, E2E, PANEL_URL, clear_faults, path_with, recorded_calls,
                     recording_program, scratch_dir, set_step, wait_report)

PANEL_HOST = PANEL_URL.split("/")[2]


def page(t, host=PANEL_HOST):
    return "https://%s/app/bridge/?t=%s" % (host, t)


def memory_kib(pid):
    """(VmRSS, VmHWM) of the process in KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values["VmRSS"], values["VmHWM"]


def refused(result, command="velko_app_ready"):
    return "err" in result and command in result["err"] and "not allowed" in result["err"]


def files_under(root):
    found = set()
    for parent, dirs, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(parent, name), root))
    return found


class Bridge(E2E):
    def setUp(self):
        super().setUp()
        clear_faults()

    def test_oversized_calls_from_a_refused_page_are_refused_at_once(self):
        with App(args=[page("start")]) as app:
            wait_report("probe-up")
            rss_before, _ = memory_kib(app.proc.pid)
            set_step("probe-running", 1)
            hostile = wait_report("hostile", timeout=300)
            _, peak = memory_kib(app.proc.pid)
            set_step("hostile-done", 1)
            probe = wait_report("probe", timeout=120)
            figures = {"calls": hostile, "probe": probe, "rss_before_kib": rss_before,
                       "peak_rss_kib": peak}
            with open(os.path.join(OUT, "bridge-oversized.json"), "w") as f:
                json.dump(figures, f, indent=1)
            print("\noversized calls:", json.dumps(figures))
            for name, result in hostile.items():
                self.assertTrue(refused(result), (name, result))
                self.assertLess(result["ms"], 1000, (name, result))
            # Small calls of an admitted window kept being answered meanwhile.
            self.assertGreater(probe["calls"], 20)
            self.assertLess(probe["longest"], 1000, probe)
            # The panel's own oversized call fails with the argument error of its bound.
            self.assertIn("invalid args `args`", probe["big"]["err"])
            self.assertIn("too many values", probe["big"]["err"])
            self.assertLess(peak - rss_before, 512 * 1024, figures)
            self.assertTrue(app.alive())

    def test_events_never_reach_the_page_that_replaces_the_panel(self):
        with App(args=[page("listener")]) as app:
            try:
                rounds = []
                for i in range(3):
                    listened = wait_report("listener-%d" % i, timeout=60)
                    spy = wait_report("spy-%d" % i, timeout=60)
                    rounds.append({"panel_got": listened["got"], "spied": spy["spied"],
                                   "sample": spy["sample"]})
            finally:
                set_step("emit-done", 1)
            print("\nevent leak:", json.dumps(rounds))
            for r in rounds:
                self.assertGreaterEqual(r["panel_got"], 20, r)  # events were flowing
                self.assertEqual(r["spied"], 0, r)
            self.assertTrue(app.alive())

    def test_values_that_cannot_cross_reject_and_texts_keep_every_character(self):
        bindir = scratch_dir("bridge-bin")
        log = os.path.join(bindir, "spd-say.log")
        recording_program(bindir, "spd-say", log)
        with App(args=[page("values")], env={"PATH": path_with(bindir)}) as app:
            r = wait_report("values", timeout=120)
            print("\nvalues:", json.dumps(r))
            for key in ("fn", "symbol", "deep"):
                self.assertNotIn("pending", r[key], (key, r[key]))
                self.assertIn("invalid args `args`", r[key]["err"], (key, r[key]))
                self.assertLess(r[key]["ms"], 10000, (key, r[key]))
            self.assertEqual(r["alive"]["ok"], None)
            self.assertEqual(r["echo"], {"t": "say \ufffd this", "k": "a\ufffd"})
            self.assertEqual(r["speak"], {"ok": None})
            spoken = [c for c in recorded_calls(log) if c[:1] != ["-C"]]
            self.assertEqual(spoken[-1][-1], "say \ufffd this", spoken)
            self.assertEqual(r["nul"]["err"], "command no\ufffdsuch not allowed by the access rules")
            self.assertTrue(app.alive())

    def test_further_windows_stop_at_the_bound(self):
        with App(args=[page("windows")]) as app:
            r = wait_report("windows", timeout=500)
            opened = [x for x in r["out"] if x == {"ok": None}]
            failed = [x for x in r["out"] if "err" in x]
            self.assertEqual(len(opened), 63)  # with the main window, 64
            self.assertEqual(len(failed), 7)
            for x in failed:
                self.assertIn("too many windows", x["err"])
            self.assertEqual(r["again"], {"ok": None})  # an open label is still brought forward
            self.assertEqual(r["count"], 64)
            self.assertTrue(app.alive())

    def test_downloads_are_kept_only_from_an_admitted_page_itself(self):
        home = os.environ["HOME"]
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads, exist_ok=True)
        for name in os.listdir(downloads):
            os.unlink(os.path.join(downloads, name))
        with open(os.path.join(downloads, "file.txt"), "w") as f:
            f.write("the user's own file\n")
        before = files_under(home)
        with App(args=[page("downloads")]) as app:
            wait_report("downloads", timeout=60)
        with App(args=[page("goforeign")]) as app:
            wait_report("foreigndl", timeout=60)
            time.sleep(1)
        new = files_under(home) - before
        new_files = sorted(n for n in new if not n.startswith((".local/", ".cache/", ".config/")))
        print("\ndownloads:", new_files, sorted(new))
        self.assertEqual(new_files, ["Downloads/file (1).txt", "Downloads/file (2).txt"])
        with open(os.path.join(downloads, "file.txt")) as f:
            self.assertEqual(f.read(), "the user's own file\n")
        with open(os.path.join(downloads, "file (1).txt")) as f:
            self.assertEqual(f.read(), "hello from the panel\n")
        for n in new:
            self.assertFalse(n.endswith(("x.desktop", "escape.sh")), n)


if __name__ == "__main__":
    unittest.main()
