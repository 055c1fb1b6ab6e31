"""The real binary against the test panel: start-up, main window, page globals, the command
bridge and its guards."""

import unittest

from e2e_lib import (App, E2E, PANEL_URL, image_colors, screenshot, wait_for, wait_report)

PANEL_HOST = PANEL_URL.split("/")[2]


def page(t, host=PANEL_HOST):
    return "https://%s/app/palvero?t=%s" % (host, t)


class Foundation(E2E):
    def test_main_window_opens_the_panel_with_its_globals_and_answers_commands(self):
        with App(env={"LANG": "en_US.UTF-8", "LC_ALL": None, "LC_MESSAGES": None}) as app:
            r = wait_report("basic")
            early = r["early"]
            self.assertEqual(early["panelUrl"], PANEL_URL)
            self.assertEqual(early["bootLang"], "en")
            self.assertTrue(early["hasShell"])
            self.assertTrue(early["desktop"])
            self.assertEqual(r["ready"], {"ok": None})
            self.assertEqual(r["gate"], {"ok": None})
            self.assertEqual(r["gateAgain"], {"ok": None})
            self.assertEqual(r["name"], {"ok": "Velko-palvero"})
            self.assertEqual(r["version"], {"ok": "1.0.0"})
            self.assertEqual(r["title"], {"ok": "Palvero"})
            self.assertEqual(r["maximized"], {"ok": True})
            # Not in the access table: refused, naming the command.
            self.assertIn("no_such_command", r["unknown"]["err"])
            self.assertIn("not allowed", r["unknown"]["err"])
            self.assertIn("not allowed", r["setTitle"]["err"])
            # Admitted by the table but handled by no command.
            self.assertIn("yelt_devtools", r["yelt"]["err"])
            self.assertIn("not found", r["yelt"]["err"])
            # Asynchronous commands answer from their task, argument errors included.
            self.assertIn("invalid args `op`", r["asyncArgError"]["err"])
            self.assertEqual(r["asyncUnknownOp"], {"err": "velko_window_ctl: unknown op"})
            shot = screenshot("main-window")
            self.assertGreater(image_colors(shot), 16, "the screenshot looks blank")
            self.assertTrue(app.alive())

    def test_a_cross_origin_frame_cannot_reach_the_bridge(self):
        with App():
            frame = wait_report("basic")["iframe"]
            self.assertNotIn("timeout", frame)
            self.assertEqual(frame["hasShell"], "undefined")
            self.assertEqual(frame["handler"], "undefined")
            self.assertEqual(frame["parentShell"], "SecurityError")
            self.assertEqual(frame["dispatched"], "SecurityError")

    def test_malformed_calls_get_argument_errors_and_nothing_breaks(self):
        with App(args=[page("malformed")]) as app:
            results = dict((k, v) for k, v in wait_report("malformed"))
            for cmd in ["tts_speak", "velko_update_begin", "velko_update_chunk",
                        "velko_dorvik_begin", "velko_dorvik_chunk", "velko_dorvik_launch",
                        "velko_dorvik_install", "velko_window_ctl", "velko_open_window",
                        "velko_open_app_window", "velko_rd_set_password",
                        "velko_signin_mint", "velko_signin_share"]:
                self.assertIn("err", results[cmd], cmd)
                self.assertIn("invalid args", results[cmd]["err"], cmd)
            self.assertIn("nested too deeply", results["deep"]["err"])
            self.assertIn("nested too deeply", results["cycle"]["err"])
            self.assertEqual(results["alive"], {"ok": None})
            self.assertTrue(app.alive())

    def test_the_own_page_check_fails_on_another_host(self):
        with App(args=[page("hop")]):
            r = wait_report("navigate")
            self.assertEqual(r["ready"], {"err": "ready: not the application's own page"})
            self.assertEqual(r["early"]["panelUrl"], page("hop"))

    def test_a_refused_start_address_falls_back_to_the_panel(self):
        with App(args=["http://%s/app/palvero?t=x" % PANEL_HOST]):
            r = wait_report("basic")
            self.assertEqual(r["early"]["panelUrl"], PANEL_URL)

    def test_the_persian_locale_gets_the_persian_title_and_language(self):
        with App(env={"LANG": "fa_IR.UTF-8", "LC_ALL": None, "LC_MESSAGES": None}):
            r = wait_report("basic")
            self.assertEqual(r["early"]["bootLang"], "fa")
            self.assertNotEqual(r["title"]["ok"], "Palvero")
            self.assertTrue(r["title"]["ok"])


if __name__ == "__main__":
    unittest.main()
