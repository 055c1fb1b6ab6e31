"""The access rule as real windows meet it: which window labels and which page addresses may call
the application's commands and the shell's core commands."""

import json
import os
import subprocess
import unittest

from e2e_lib import (OUT, App, E2E, PANEL_URL, api, app_windows, clear_faults, serve_json,
                     wait_for, wait_report, wait_window)

PANEL_HOST = PANEL_URL.split("/")[2]
MAIN_TITLE = "Palvero"  # English title; the tests run with LANG=en_US.UTF-8
ENV = {"LANG": "en_US.UTF-8", "LC_ALL": None, "LC_MESSAGES": None}
CAPABILITIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                            "capabilities")

# Identifiers that are not in the table: window changes, and near misses of admitted ones.
REFUSED = [
    "shell.window.set_title", "shell.window.close", "shell.window.hide", "shell.window.show",
    "shell.window.set_size", "shell.window.unmaximize", "shell.window.minimize",
    "shell.window.destroy", "shell.webview.create_window", "shell.webview.close",
    "shell.webview.set_size", "shell.app.hide", "shell.app.default_window_icon",
    "Velko_app_ready", "VELKO_APP_READY", "velko-app-ready", "shell.App.name", "SHELL.APP.NAME",
    "shell.window.Title", "no_such_command",
]


def admitted_identifiers():
    """(application commands, core identifiers of the default sets) from the capability files."""
    with open(os.path.join(CAPABILITIES, "app.json")) as f:
        app = json.load(f)["commands"]
    with open(os.path.join(CAPABILITIES, "core.json")) as f:
        core = json.load(f)
    ids = []
    for module, module_def in core["modules"].items():
        default = set(module_def["default"])
        for command in module_def["commands"]:
            if "allow-" + command.replace("_", "-") in default:
                ids.append(core["command_prefix"] + module.split(":", 1)[1] + "." + command)
    return app, ids


def window_colours(path):
    out = subprocess.run(["convert", path, "-format", "%c", "histogram:info:"], check=True,
                         capture_output=True, text=True).stdout
    return sorted(word for line in out.splitlines() for word in line.split()
                  if word.startswith("#"))


def page(t, base="https://" + PANEL_HOST):
    return "%s/app/access/?t=%s" % (base, t)


def refused(result, command):
    return "err" in result and command in result["err"] and "not allowed" in result["err"]


class Access(E2E):
    def setUp(self):
        super().setUp()
        clear_faults()
        self.app_commands, self.core = admitted_identifiers()

    def test_the_identifier_lists_are_read_right(self):
        # The other cases call these lists; an empty or misread list would prove nothing.
        self.assertIn("velko_window_ctl", self.app_commands)
        for command in ["shell.event.listen", "shell.window.title", "shell.app.name",
                        "shell.window.toggle_maximize"]:
            self.assertIn(command, self.core)
        for command in REFUSED:
            self.assertNotIn(command, self.core + self.app_commands)

    def serve_cases(self, walk=()):
        serve_json("/e2e-cases/access", {"all": self.app_commands + self.core, "core": self.core,
                                         "refused": REFUSED, "walk": list(walk)})

    def test_main_window_is_admitted_and_a_velko_game_window_is_refused_everything(self):
        self.serve_cases()
        with App(args=[page("main")], env=ENV) as app:
            r = wait_report("access-main")
            self.assertEqual(r["ready"], {"ok": None})
            self.assertEqual(r["name"], {"ok": "Velko-palvero"})
            self.assertEqual(r["version"], {"ok": "1.0.0"})
            self.assertEqual(r["title"], {"ok": MAIN_TITLE})
            self.assertEqual(r["labels"], ["main"])
            self.assertEqual(r["listen"], {"ok": True})
            self.assertEqual(r["emit"], {"ok": None})
            self.assertEqual(r["event"], {"event": "vk-ping", "payload": {"n": 7}})
            self.assertTrue(r["maximizedFirst"]["met"])
            self.assertEqual(r["toggle"], {"ok": None})
            self.assertTrue(r["toggled"]["met"], r["toggled"])
            self.assertEqual(r["toggleBack"], {"ok": None})
            self.assertTrue(r["toggledBack"]["met"], r["toggledBack"])
            for command in REFUSED:
                self.assertTrue(refused(r["refused"][command], command),
                                (command, r["refused"][command]))
            self.assertEqual(r["titleAfter"], {"ok": MAIN_TITLE})
            self.assertEqual(r["labelsAfter"], ["main"])
            self.assertIn("yelt_devtools", r["yelt"]["err"])
            self.assertIn("not found", r["yelt"]["err"])
            # Every core identifier of the default sets passes the rule from the main window.
            for command, result in r["core"].items():
                self.assertFalse("err" in result and "not allowed" in result["err"],
                                 (command, result))

            opened = wait_report("main")
            self.assertEqual(opened["open"], {"ok": None})
            g = wait_report("game")
            self.assertEqual(g["early"]["panelUrl"], PANEL_URL)  # the bridge is there all the same
            self.assertTrue(g["early"]["hasShell"])
            self.assertEqual(sorted(g["all"]), sorted(self.app_commands + self.core))
            for command, result in g["all"].items():
                self.assertTrue(refused(result, command), (command, result))
            self.assertTrue(refused(g["listen"], "shell.event.listen"), g["listen"])
            self.assertTrue(refused(g["unlisten"], "shell.event.unlisten"), g["unlisten"])
            self.assertEqual(len(app_windows(app.proc.pid).get("vk-game", [])), 1)
            self.assertEqual(len(app_windows(app.proc.pid).get(MAIN_TITLE, [])), 1)
            self.assertTrue(app.alive())

    def test_page_hosts_inside_and_outside_the_rule(self):
        # (address, admitted by the rule, passes the own-page check)
        hosts = [
            (page("walk"), True, True),
            (page("walk", "https://deep.sub.velko.test"), True, False),
            (page("walk", "https://www.velko.test"), True, False),
            (page("walk", "https://store.velko.test"), True, False),
            (page("walk", "https://velko.test"), False, False),
            (page("walk", "https://notvelko.test"), False, False),
            (page("walk", "https://other.test"), False, False),
            (page("walk", "https://%s:8443" % PANEL_HOST), False, False),
            (page("walk", "http://%s" % PANEL_HOST), False, False),
            (page("walk", "http://www.velko.test"), False, False),
            (page("walk"), True, True),  # and back
        ]
        self.serve_cases([h for h, _, _ in hosts])
        with App(args=[hosts[0][0]], env=ENV) as app:
            for i, (address, admitted, own) in enumerate(hosts):
                w = wait_report("walk-%d" % i)
                where = "%s//%s" % (w["scheme"], w["host"])
                self.assertTrue(address.startswith(where + "/"), (address, where))
                p = w["result"]
                if admitted:
                    self.assertEqual(p["name"], {"ok": "Velko-palvero"}, where)
                    self.assertEqual(p["title"], {"ok": MAIN_TITLE}, where)
                    self.assertEqual(p["unknownOp"], {"err": "velko_window_ctl: unknown op"},
                                     where)
                    self.assertEqual(p["listen"], {"ok": True}, where)
                    self.assertEqual(p["ready"], {"ok": None} if own else
                                     {"err": "ready: not the application's own page"}, where)
                else:
                    for key, command in [("ready", "velko_app_ready"),
                                         ("unknownOp", "velko_window_ctl"),
                                         ("name", "shell.app.name"),
                                         ("title", "shell.window.title"),
                                         ("listen", "shell.event.listen")]:
                        self.assertTrue(refused(p[key], command), (where, key, p[key]))
            self.assertTrue(app.alive())

    def test_a_start_address_not_beginning_with_http_shows_the_local_page(self):
        # Accepted by start-up (the scheme's case does not matter to the parser), but it does
        # not begin with "http": the main window shows the embedded page.
        api("DELETE", "/__requests")
        with App(args=["HTTPS://%s/app/palvero" % PANEL_HOST], env=ENV) as app:
            win = wait_window(app.proc.pid, MAIN_TITLE)
            shot = os.path.join(OUT, "local-page.png")

            def painted_white():
                subprocess.run(["import", "-window", win, shot], check=True)
                return window_colours(shot) == ["#FFFFFF"]
            # The embedded page is an empty document: once painted, the window is all white,
            # where the panel page would show its text on a dark background.
            wait_for(painted_white, 30, "the empty local page painted")
            self.assertTrue(app.alive())
            self.assertEqual([q["path"] for q in api("GET", "/__requests")
                              if q["path"].startswith("/app/")], [])


if __name__ == "__main__":
    unittest.main()
