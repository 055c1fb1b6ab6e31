"""The page scripts in the real web view: the desktop bridge (speech messages and pongs, from the
page itself and from frames of trusted and untrusted hosts, against a fake speech program) and the
launcher guard (its address table, and real navigations to the launcher's entry page)."""

import json
import os
import shutil
import unittest

from e2e_lib import (App, E2E, PANEL_URL, clear_panel_requests, panel_requests, path_with,
                     post_report, recorded_calls, recording_program, scratch_dir, screenshot,
                     wait_for, wait_report, reports)

PANEL_HOST = PANEL_URL.split("/")[2]
PANEL = "https://" + PANEL_HOST


def scripts_page(t):
    return "%s/app/scripts/?t=%s" % (PANEL, t)


def spoken(text, rate="0", lang="fa"):
    """The arguments of the speaking call for `text`; lang None means no language argument."""
    args = ["-r", rate]
    if lang is not None:
        args += ["-l", lang]
    return args + ["--", text]


class DesktopBridge(E2E):
    def test_speech_messages_reach_the_speech_program_only_from_trusted_origins(self):
        work = scratch_dir("e2e-speech-")
        self.addCleanup(shutil.rmtree, work, True)
        log = os.path.join(work, "spd-say.log")
        bindir = os.path.join(work, "bin")
        recording_program(bindir, "spd-say", log)
        with App(args=[scripts_page("speech")], env={"PATH": path_with(bindir)}) as app:
            r = wait_report("speech", timeout=90)
            self.assertNotIn("error", r)
            self.assertTrue(r["desktop"])
            self.assertTrue(r["installed"])

            # The first ping was answered; the ping that came while its probe was still waiting
            # got nothing, nor did the speech request between them. The pong holds only its type
            # and comes back to the page's own window.
            self.assertEqual(r["pongsAfterProbe"], 2)
            self.assertEqual(r["firstPong"], {"origin": PANEL, "own": True, "keys": ["type"]})

            # Frames post to the top window; a trusted one gets its pong back in the frame, from
            # the top window, with the frame's own origin as the target.
            for label in ["store.velko.test", "deep.sub.velko.test", "velko.test", "localhost"]:
                frame = r["frames"][label]
                self.assertNotIn("error", frame, label)
                self.assertEqual(frame["pongs"],
                                 [{"origin": PANEL, "fromParent": True, "keys": ["type"]}], label)
            self.assertEqual(r["frames"]["localhost"]["origin"], "https://localhost:8443")
            for label in ["notvelko.test", "other.test", "sandboxed"]:
                frame = r["frames"][label]
                self.assertNotIn("error", frame, label)
                self.assertEqual(frame["pongs"], [], label)
            self.assertEqual(r["frames"]["sandboxed"]["origin"], "null")
            # Own-window pongs: the two above, one barrier per frame and the last barrier.
            self.assertEqual(r["pongsOnOwnWindow"], 2 + len(r["frames"]) + 1)
            self.assertEqual(r["pongOrigins"], [PANEL])
            # The store bridge runs on store pages only.
            self.assertEqual(r["storeReplies"], [])

            wait_for(lambda: spoken("last words", lang="en") in recorded_calls(log), 20,
                     "the last speech request")
            calls = recorded_calls(log)
            stops = [c for c in calls if c == ["-C"]]
            speaking = [c for c in calls if c != ["-C"]]
            expected = [
                spoken("alpha", "50", "pt"),
                spoken("beta", "0", "fa"),
                spoken("gamma", "100", ""),
                spoken("delta", "0", "de"),
                spoken("epsilon", "-90", "fa"),
                spoken("zeta", "0", "en"),
                spoken("eta", "-50", "en"),
                spoken("-n dash first", "0", "en"),
                spoken("x" * 398, "0", "en"),
                spoken("theta", "23", "en"),
                spoken("iota", "0", "en"),
                spoken("kappa", "-90", "en"),
                spoken("lambda", "0", "en"),
                spoken("mu", "0", "en"),
                spoken("nu", "0", "en"),
                spoken("from store.velko.test"),
                spoken("from deep.sub.velko.test"),
                spoken("from velko.test"),
                spoken("from localhost"),
                spoken("last words", "0", "en"),
            ]
            # Each request spoken exactly once (one listener), untrusted and dropped ones never.
            self.assertEqual(sorted(speaking), sorted(expected))
            # Every speaking call is preceded by a stopping one; of the two stop requests only the
            # one after the probe's answer reached the program.
            self.assertEqual(len(stops), len(speaking) + 1)
            self.assertTrue(app.alive())

    def test_without_the_speech_program_no_pong_is_sent(self):
        bindir = scratch_dir("e2e-nospeech-")
        self.addCleanup(shutil.rmtree, bindir, True)
        path = path_with(bindir)
        self.assertIsNone(shutil.which("spd-say", path=path), "a real spd-say is installed")
        with App(args=[scripts_page("nospeech")], env={"PATH": path}) as app:
            r = wait_report("nospeech", timeout=60)
            self.assertTrue(r["desktop"])
            self.assertEqual(r["available"], {"ok": False})
            self.assertEqual(r["speak"], {"err": "no tts backend"})
            self.assertEqual(r["stop"], {"ok": None})
            self.assertEqual(r["pongs"], 0)
            self.assertTrue(app.alive())


S = PANEL_URL
ROOT = PANEL + "/"

# (start, here, referrer, expected answer of __vkScopeTarget)
GUARD_CASES = [
    # The launcher's entry pages of the start's own origin bounce.
    (S, ROOT, "", S),
    (S, PANEL, "", S),
    (S, PANEL + "/index.html", "", S),
    (S, PANEL + "/index.htm", "", S),
    (S, PANEL + "/home", "", S),
    (S, PANEL + "/?other=1#frag", "", S),
    # Only those exact paths.
    (S, PANEL + "/home/", "", ""),
    (S, PANEL + "/Home", "", ""),
    (S, PANEL + "/index.php", "", ""),
    # The own panel and anything below it, also when reached from the launcher.
    (S, PANEL + "/app/palvero", "", ""),
    (S, PANEL + "/app/palvero/x/y?z=1", ROOT, ""),
    # Same letters without the slash: not the own panel, bounced only from the launcher.
    (S, PANEL + "/app/palveroX", "", ""),
    (S, PANEL + "/app/palveroX", ROOT, S),
    # Another panel: bounced when the launcher's entry page sent the window there.
    (S, PANEL + "/app/other", PANEL + "/home", S),
    (S, PANEL + "/app/other", PANEL + "/?auth=1", S),
    (S, PANEL + "/app/other", PANEL + "/app/x", ""),
    (S, PANEL + "/app/other", "https://other.test/", ""),
    (S, PANEL + "/app/other", "http://%s/" % PANEL_HOST, ""),
    (S, PANEL + "/app/other", "not an address", ""),
    # Sign-in and hand-off addresses, with any value.
    *[(S, ROOT + "?" + p + v, "", "") for p, v in
      [("auth", "="), ("next", "=/x"), ("redirect", "=1"), ("share", "=a"), ("velko_sso", "=t"),
       ("signin", ""), ("login", "=1"), ("ticket", "=")]],
    # Other origins are not the guard's to judge.
    (S, "https://www.velko.test/", "", ""),
    (S, "http://%s/" % PANEL_HOST, "", ""),
    (S, "https://%s:8443/" % PANEL_HOST, "", ""),
    # The browser panel, and starts that are no panel page.
    (PANEL + "/app/browser?x=1", ROOT, "", ""),
    (PANEL + "/app/browser", PANEL + "/app/y", ROOT, ""),
    (PANEL + "/index.html", ROOT, "", ""),
    (PANEL + "/app/", ROOT, "", ""),
    ("not an address", ROOT, "", ""),
    (S, "not an address", "", ""),
    # The answer is the start as the URL parser writes it.
    ("https://%s:443/app/palvero" % PANEL_HOST, ROOT, "", PANEL + "/app/palvero"),
    ("HTTPS://%s/app/palvero?q=1" % PANEL_HOST.upper(), ROOT, "",
     PANEL + "/app/palvero?q=1"),
]


def launcher_stayed_after(name, count):
    """True once a launcher document reported a completed load after the count-th report name."""
    names = [r["report"].get("name") for r in reports()]
    seen = [i for i, n in enumerate(names) if n == name]
    return len(seen) >= count and "launcher-stayed" in names[seen[count - 1] + 1:]


class LauncherGuard(E2E):
    def test_scope_target_answers_the_table(self):
        post_report("guard-cases", [list(c[:3]) for c in GUARD_CASES])
        with App(args=[scripts_page("guard")]):
            r = wait_report("guard")
            self.assertNotIn("error", r)
            self.assertTrue(r["guard"])
            self.assertEqual(r["type"], "function")
            self.assertEqual(r["panelUrl"], scripts_page("guard"))
            self.assertEqual(len(r["answers"]), len(GUARD_CASES))
            for case, got in zip(GUARD_CASES, r["answers"]):
                self.assertEqual(got, case[3], case[:3])

    def test_the_window_sent_to_the_launcher_comes_back_three_times(self):
        clear_panel_requests()
        start = scripts_page("bounce")
        with App(args=[start]):
            visits = wait_report("visit", timeout=60, count=4)
            wait_for(lambda: len(panel_requests("/", PANEL_HOST)) >= 4, 30, "the fourth launcher visit")
            # The fourth launcher document finishes loading: the guard let it stay.
            wait_for(lambda: launcher_stayed_after("visit", 4), 30, "the launcher to stay")
            screenshot("launcher-guard-stopped")
            visits = [x["report"]["data"] for x in reports() if x["report"].get("name") == "visit"]
            self.assertEqual(len(visits), 4)
            self.assertEqual(len(panel_requests("/", PANEL_HOST)), 4)
            self.assertEqual([v["href"] for v in visits], [start] * 4)
            self.assertEqual([v["referrer"] for v in visits], ["", ROOT, ROOT, ROOT])
            # The bounce record counts up.
            records = [json.loads(v["record"]) if v["record"] else None for v in visits]
            self.assertIsNone(records[0])
            self.assertEqual([x["n"] for x in records[1:]], [1, 2, 3])

    def test_a_window_started_on_the_browser_panel_is_never_bounced(self):
        clear_panel_requests()
        start = PANEL + "/app/browser?t=browser"
        with App(args=[start]):
            first = wait_report("browser-visit", timeout=60)
            self.assertEqual(first["panelUrl"], start)
            wait_for(lambda: panel_requests("/", PANEL_HOST), 30, "the launcher visit")
            wait_for(lambda: launcher_stayed_after("browser-visit", 1), 30, "the launcher to stay")
            visits = [x for x in reports() if x["report"].get("name") == "browser-visit"]
            self.assertEqual(len(visits), 1)
            self.assertEqual(len(panel_requests("/", PANEL_HOST)), 1)
            self.assertEqual(len(panel_requests("/app/browser", PANEL_HOST)), 1)


if __name__ == "__main__":
    unittest.main()
