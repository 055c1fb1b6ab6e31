"""Window commands on real windows: velko_window_ctl on the calling window, further windows of
velko_open_window with their labels, titles, sizes and page globals, and further instances of
the program from velko_open_app_window."""

import subprocess
import unittest

from e2e_lib import (APP, App, E2E, PANEL_URL, app_windows, clear_faults, close_window,
                     end_process, is_viewable, processes_of, reports, screenshot, set_step,
                     wait_for, wait_geometry, wait_report, wait_window, window_states)

PANEL_HOST = PANEL_URL.split("/")[2]
MAIN_TITLE = "Palvero"  # the English title; the tests run with LANG=en_US.UTF-8
DEFAULT_TITLE = "\u0648\u0644\u06a9\u0648"
UNKNOWN_OP = {"err": "velko_window_ctl: unknown op"}
NOT_RD = {"err": "not the remote-desktop app"}


def page(t):
    return "https://%s/app/windows/?t=%s" % (PANEL_HOST, t)


def refused(result, command):
    return "err" in result and command in result["err"] and "not allowed" in result["err"]


class Windows(E2E):
    def setUp(self):
        super().setUp()
        clear_faults()

    def maximized(self, win):
        return "_NET_WM_STATE_MAXIMIZED_VERT" in window_states(win)

    def test_window_ctl_acts_on_the_calling_window(self):
        with App(args=[page("ctl")], env={"LANG": "en_US.UTF-8", "LC_ALL": None}) as app:
            pid = app.proc.pid
            r = wait_report("ctl-default")
            self.assertTrue(r["initial"]["met"], r["initial"])  # the main window opens maximized
            self.assertEqual(r["sizeDefault"], {"ok": None})
            after = r["afterDefault"]["value"]
            self.assertEqual(after["size"], {"width": 1280, "height": 800})
            self.assertFalse(after["maximized"])
            main = wait_window(pid, MAIN_TITLE)
            self.assertEqual(wait_geometry(main, (1280, 800)), (1280, 800))
            self.assertFalse(self.maximized(main))

            set_step("ctl", 1)
            r = wait_report("ctl-big")
            self.assertEqual(r["fullscreen"], {"ok": None})
            self.assertTrue(r["inFullscreen"]["met"], r["inFullscreen"])
            self.assertEqual(r["sizeBig"], {"ok": None})
            after = r["afterBig"]["value"]
            self.assertFalse(after["fullscreen"])
            self.assertEqual(after["size"], {"width": 7680, "height": 4320})
            self.assertEqual(wait_geometry(main, (7680, 4320)), (7680, 4320))
            self.assertNotIn("_NET_WM_STATE_FULLSCREEN", window_states(main))

            set_step("ctl", 2)
            r = wait_report("ctl-bad")
            self.assertEqual(r["capital"], UNKNOWN_OP)
            self.assertEqual(r["empty"], UNKNOWN_OP)
            # "width" and "height" are read for every op: a text one stops "close".
            self.assertIn("invalid args `width`", r["closeTextWidth"]["err"])
            self.assertIn("invalid args `height`", r["closeTextHeight"]["err"])
            self.assertEqual(r["labelsAfter"], ["main"])
            self.assertEqual(r["loads"], 1)
            self.assertEqual(r["maximize"], {"ok": None})
            self.assertTrue(r["maximized"]["met"])
            self.assertTrue(wait_for(lambda: self.maximized(main), 20, "maximized"))

            set_step("ctl", 3)
            r = wait_report("small-size")
            self.assertTrue(r["maximized"]["met"], r["maximized"])
            after = r["afterSmall"]["value"]
            self.assertEqual(after["size"], {"width": 320, "height": 240})
            self.assertFalse(after["maximized"])
            small = wait_window(pid, "vk-ctl")
            self.assertEqual(wait_geometry(small, (320, 240)), (320, 240))

            # Hidden behind the program's back; "front" brings it back.
            subprocess.run(["xdotool", "windowunmap", "--sync", small], check=True)
            wait_for(lambda: not is_viewable(small), 20, "the window unmapped")
            set_step("small", 1)
            r = wait_report("small-front")
            self.assertEqual(r["front"], {"ok": None})
            self.assertEqual(r["visible"], {"ok": True})
            self.assertTrue(r["focused"]["met"], r)
            wait_for(lambda: is_viewable(small), 20, "the window mapped again")
            self.assertEqual(app_windows(pid).get("vk-ctl"), [small])

            set_step("small", 2)
            r = wait_report("small-close")
            self.assertIn("invalid args `width`", r["closeTextWidth"]["err"])
            self.assertIn("velko-brask-ctl", r["stillOpen"])
            r = wait_report("ctl")
            self.assertTrue(r["closed"]["met"], r)
            self.assertEqual(r["stillHere"], ["main"])
            wait_for(lambda: "vk-ctl" not in app_windows(pid), 20, "the further window gone")
            self.assertTrue(app.alive())

    def test_open_window_labels_titles_hosts_and_page_globals(self):
        with App(args=[page("labels")], env={"LANG": "en_US.UTF-8", "LC_ALL": None}) as app:
            pid = app.proc.pid
            children = {}

            def child(cid):
                if cid not in children:
                    got = wait_for(lambda: [r["report"]["data"] for r in self.reports_named("child")
                                            if r["report"]["data"].get("id") == cid], 30,
                                   "the page of window " + cid)
                    children[cid] = got[0]
                return children[cid]

            # Labels that keep nothing become "velko-game"; the driver closes each such window
            # so the next one must be a new one.
            r = wait_report("labels-1")
            self.assertEqual(r["persian"], {"ok": None})
            self.assertEqual(r["persianLabels"], ["main", "velko-game"])
            self.assertEqual(r["loads"], 1)
            child("fa")
            close_window(wait_window(pid, "vk-fa"))

            r = wait_report("labels-2")
            self.assertEqual(r["empty"], {"ok": None})
            self.assertEqual(r["emptyLabels"], ["main", "velko-game"])
            child("empty")
            close_window(wait_window(pid, DEFAULT_TITLE))  # no title given

            r = wait_report("labels-3")
            self.assertEqual(r["absent"], {"ok": None})
            self.assertEqual(r["absentLabels"], ["main", "velko-game"])
            # Asking again for an open label only brings that window forward.
            self.assertEqual(r["again"], {"ok": None})
            self.assertEqual(r["againLabels"], ["main", "velko-game"])
            for key in ["letters", "dashes", "long", "dropped", "brask", "port"]:
                self.assertEqual(r[key], {"ok": None}, key)
            self.assertEqual(r["http"], {"err": "velko_open_window: foreign host refused"})
            self.assertEqual(r["otherHost"], {"err": "velko_open_window: foreign host refused"})
            self.assertEqual(r["badAddress"], {"err": "velko_open_window: bad address"})
            self.assertEqual(r["labels"], [
                "main", "velko-game", "Abc", "---",
                "velko-brask-abcdefghijklmnopqrstuvwxyz0123456789",  # the first 48 of 60
                "x" * 46 + "_9",  # two non-ASCII letters dropped, the 48 others kept
                "velko-brask-x", "velko-brask-port"])

            for cid in ["fa", "empty", "absent", "letters", "dashes", "long", "dropped", "brask",
                        "port"]:
                c = child(cid)
                # A further window carries the compiled panel address, never the start address,
                # and no boot language.
                self.assertEqual(c["early"]["panelUrl"], PANEL_URL, cid)
                self.assertFalse(c["hasBootLang"], cid)
                self.assertTrue(c["early"]["hasShell"], cid)
            self.assertEqual(child("port")["port"], "8443")

            # Labels outside the access rule, and the panel host on another port: every command
            # refused, event listening included.
            for cid in ["fa", "empty", "absent", "letters", "dashes", "dropped", "port"]:
                c = child(cid)
                for key, command in [("ready", "velko_app_ready"), ("name", "shell.app.name"),
                                     ("title", "shell.window.title"),
                                     ("size", "shell.window.inner_size"),
                                     ("unknownOp", "velko_window_ctl"),
                                     ("listen", "shell.event.listen")]:
                    self.assertTrue(refused(c[key], command), (cid, key, c[key]))

            # velko-brask-*: admitted by the rule; the own-page check still says no.
            for cid, title in [("brask", "vk-brask"), ("long", "vk-long")]:
                c = child(cid)
                self.assertEqual(c["ready"], {"err": "ready: not the application's own page"})
                self.assertEqual(c["name"], {"ok": "Velko-palvero"})
                self.assertEqual(c["title"], {"ok": title})
                self.assertEqual(c["unknownOp"], UNKNOWN_OP)
                self.assertEqual(c["listen"], {"ok": True})
            # 100 by 100 asked: the further window's lower bounds.
            self.assertEqual(child("brask")["size"], {"ok": {"width": 480, "height": 360}})
            brask = wait_window(pid, "vk-brask")
            self.assertEqual(wait_geometry(brask, (480, 360)), (480, 360))

            titles = app_windows(pid)
            for title in [MAIN_TITLE, "", "vk-letters", "vk-dashes", "vk-long", "vk-dropped",
                          "vk-brask", "vk-port"]:
                self.assertEqual(len(titles.get(title, [])), 1, (title, titles))
            for title in ["vk-fa", DEFAULT_TITLE, "vk-again"]:
                self.assertNotIn(title, titles)
            screenshot("further-windows")

            set_step("labels", 1)
            m = wait_report("labels")
            self.assertFalse(m["focusedBefore"])  # the last further window had the focus
            self.assertEqual(m["main"], {"ok": None})
            self.assertTrue(m["focused"]["met"], m)
            self.assertEqual(m["labels"], r["labels"])
            # The main window was not navigated, and kept its own start address.
            self.assertEqual(m["loads"], 1)
            self.assertEqual(m["storedLoads"], "1")
            self.assertEqual(m["early"]["panelUrl"], page("labels"))
            self.assertEqual(len(self.reports_named("labels-1")), 1)
            ids = [r["report"]["data"].get("id") for r in self.reports_named("child")]
            for cid in ["again", "mainnav", "http", "other"]:
                self.assertNotIn(cid, ids)
            self.assertNotIn("vk-main", app_windows(pid))
            self.assertTrue(app.alive())

    def reports_named(self, name):
        return [r for r in reports() if r["report"].get("name") == name]

    def test_open_app_window_starts_another_instance_on_the_normalised_address(self):
        expected = "https://panel.velko.test/app/windows/?t=second"
        before = set(processes_of(APP))
        # A language of its own shows that the second instance inherits the environment.
        env = {"LANG": "de_DE.UTF-8", "LC_ALL": None, "LC_MESSAGES": None}
        with App(args=[page("appwin")], env=env) as app:
            started = []
            try:
                r = wait_report("appwin")
                self.assertEqual(r["notUrl"], {"err": "bad address"})
                self.assertEqual(r["http"], {"err": "foreign host refused"})
                self.assertEqual(r["otherHost"], {"err": "foreign host refused"})
                self.assertIn("invalid args `url`", r["noUrl"]["err"])
                self.assertEqual(r["start"], {"ok": None})
                second = wait_report("second")
                # Its start address is exactly what the first instance passed: the parser's form
                # of the address asked for.
                self.assertEqual(second["early"]["panelUrl"], expected)
                self.assertEqual(second["href"], expected)
                self.assertEqual(second["ready"], {"ok": None})
                self.assertEqual(second["early"]["bootLang"], "de")
                others = {pid: argv for pid, argv in processes_of(APP).items()
                          if pid != app.proc.pid and pid not in before}
                started = list(others)
                self.assertEqual(list(others.values()), [[argv[0], expected]
                                                         for argv in others.values()])
                self.assertEqual(len(others), 1, others)
                self.assertTrue(app.alive())

                # This build is not the remote-desktop one: every such command says so, after
                # the argument check of the password.
                rd = r["rd"]
                for key in ["start", "setPassword", "setPasswordBad", "newPassword", "info"]:
                    self.assertEqual(rd[key], NOT_RD, key)
                self.assertIn("invalid args `password`", rd["setPasswordMissing"]["err"])
                self.assertIn("invalid args `password`", rd["setPasswordNumber"]["err"])
            finally:
                for pid in started:
                    end_process(pid)
            for pid in started:
                self.assertNotIn(pid, processes_of(APP))


if __name__ == "__main__":
    unittest.main()
