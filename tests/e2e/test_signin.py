"""Shared sign-in in the real application: the start-up hand-off from a record that a sibling
application left in the keyring, each fallback outcome, the sign-in commands from the own page,
and the signed-out-elsewhere watcher between two running instances."""

import json
import os
import subprocess
import tempfile

from e2e_lib import (App, E2E, PANEL_URL, FileOpens, api, clear_reports, wait_for, wait_report,
                     windows_named)

SERVICE = os.environ["VELKO_SIGNIN_KEYRING_SERVICE"]
PANEL_HOST = PANEL_URL.split("/")[2]
ATTRS = ["service", SERVICE, "username", "shared", "target", "default"]


def page(t, **params):
    q = "".join("&%s=%s" % kv for kv in params.items())
    return "https://%s/app/palvero?t=%s%s" % (PANEL_HOST, t, q)


def keyring_store(text):
    # As a sibling application leaves it: another tool, another schema name, the same attributes.
    subprocess.run(["secret-tool", "store", "--label=velko sign-in"] + ATTRS, input=text.encode(),
                   check=True)


def keyring_lookup():
    r = subprocess.run(["secret-tool", "lookup"] + ATTRS, capture_output=True)
    return r.stdout.decode() if r.returncode == 0 else None


def keyring_clear():
    subprocess.run(["secret-tool", "clear"] + ATTRS, capture_output=True)


def record(user, rt):
    return json.dumps({"v": 1, "user_id": user, "refresh_token": rt, "updated_at": 1},
                      separators=(",", ":"))


class Signin(E2E):
    def setUp(self):
        super().setUp()
        keyring_clear()
        api("DELETE", "/__signin/state")
        api("DELETE", "/__control")
        api("DELETE", "/__flags")
        self.dir = tempfile.mkdtemp(prefix="signin-dir-")
        self.secrets = []

    def app(self, *args, env=None):
        e = {"VELKO_SIGNIN_DIR": self.dir}
        e.update(env or {})
        return App(args=list(args), env=e)

    def assert_no_secrets(self, *apps):
        for a in apps:
            err = a.stderr() + a.stdout()
            for s in self.secrets:
                self.assertNotIn(s, err)

    def seed_record(self, user="u-17"):
        rt = api("POST", "/__signin/seed", {"user": user})["refreshToken"]
        keyring_store(record(user, rt))
        self.secrets += [rt, user]
        return rt

    def test_a_record_left_by_a_sibling_is_handed_off_at_start(self):
        old_rt = self.seed_record()
        start = page("signin")
        with self.app(start) as app:
            r = wait_report("signin")
            self.assertEqual(r["who"]["status"], 200)
            self.assertEqual(r["who"]["body"]["user"]["id"], "u-17")
            self.assertEqual(r["early"]["panelUrl"], start)  # the hand-off address is not the global
            self.assertEqual(r["state"], {"ok": {"signed_in": True}})
            stored = json.loads(keyring_lookup())
            self.assertEqual(stored["user_id"], "u-17")
            self.assertNotEqual(stored["refresh_token"], old_rt)
            self.assertEqual(list(stored.keys()), ["v", "user_id", "refresh_token", "updated_at"])
            self.secrets.append(stored["refresh_token"])
            handoffs = api("GET", "/__signin/state")["handoffs"]
            self.assertEqual(len(handoffs), 1)
            self.assertEqual(handoffs[0]["next"], "/app/palvero?t=signin")
            self.assertEqual(app.signin_lines(),
                             ["[velko-signin] start: shared session \u2192 ticket hand-off"])
            self.assert_no_secrets(app)

    def run_fallback(self, word, env=None):
        clear_reports()
        with self.app(page("signin"), env=env) as app:
            r = wait_report("signin", timeout=60)
            self.assertEqual(r["early"]["panelUrl"], page("signin"))
            self.assertEqual(r["who"]["status"], 401)
            self.assertEqual(app.signin_lines(), ["[velko-signin] start: own sign-in (%s)" % word])
            self.assert_no_secrets(app)

    def test_each_fallback_outcome_opens_the_start_address(self):
        with self.subTest("no-record"):
            self.run_fallback("no-record")
        with self.subTest("refused"):
            keyring_store(record("u-1", "R" * 32))  # a refresh token the panel does not know
            self.run_fallback("refused")
            self.assertIsNone(keyring_lookup())  # the refused record is removed
        with self.subTest("offline"):
            self.seed_record()
            api("POST", "/__control", {"path": "/api/auth/refresh", "mode": 503})
            self.run_fallback("offline")
            api("DELETE", "/__control")
            self.assertIsNotNone(keyring_lookup())  # kept as it was
        with self.subTest("busy"):
            os.makedirs(self.dir, exist_ok=True)
            with open(os.path.join(self.dir, "device.lock"), "w") as f:
                f.write("1\n")
            self.run_fallback("busy")
            os.remove(os.path.join(self.dir, "device.lock"))
        with self.subTest("no-vault"):
            self.run_fallback("no-vault", env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
        with self.subTest("off"):
            clear_reports()
            with self.app(page("signin"), env={"VELKO_SHARED_SIGNIN": " 0 "}) as app:
                r = wait_report("signin", count=1)
                self.assertEqual(r["state"], {"ok": {"signed_in": False}})
                self.assertEqual(app.signin_lines(), ["[velko-signin] start: off"])

    def test_mint_and_share_from_the_own_page_store_a_record(self):
        access = api("POST", "/__signin/access", {"user": "u-mint"})["token"]
        self.secrets += [access, "u-mint"]
        with self.app(page("mint", access=access)) as app:
            r = wait_report("mint")
            self.assertEqual(r["first"], {"ok": True})
            self.assertEqual(r["state"], {"ok": {"signed_in": True}})
            stored = json.loads(keyring_lookup())
            self.assertEqual(stored["user_id"], "u-mint")
            self.assertIn("[velko-signin] mint: shared record written", app.signin_lines())
            self.assert_no_secrets(app)
        # The start-up hand-off of the next instances must not rotate the record: keep it offline.
        api("POST", "/__control", {"path": "/api/auth/refresh", "mode": 503})
        before = keyring_lookup()
        with self.app(page("mint", access="not-a-known-token-xyz")) as app:
            r = wait_report("mint", count=2)[1]
            self.assertEqual(r["first"], {"err": "refused"})
            self.assertEqual(keyring_lookup(), before)  # a failed mint leaves the record alone
            self.assertIn("[velko-signin] mint: refused", app.signin_lines())
        api("DELETE", "/__control")
        ticket = api("POST", "/__signin/ticket", {"user": "u-share"})["ticket"]
        self.secrets += [ticket, "u-share"]
        with self.app(page("share", ticket=ticket)) as app:
            r = wait_report("share")
            self.assertEqual(r["share"], {"ok": True})
            self.assertEqual(json.loads(keyring_lookup())["user_id"], "u-share")
            self.assert_no_secrets(app)
        api("POST", "/__control", {"path": "/api/auth/refresh", "mode": 503})
        before = keyring_lookup()
        with self.app(page("share", ticket="unknown-ticket-0123456789")) as app:
            r = wait_report("share", count=2)[1]
            self.assertEqual(r["share"], {"err": "refused"})
            self.assertEqual(keyring_lookup(), before)

    def test_pages_that_fail_the_own_page_check_get_no_and_nothing_is_logged(self):
        with self.app(page("hop", next="otherhost"), env={"VELKO_SHARED_SIGNIN": "0"}) as app:
            r = wait_report("otherhost")
            self.assertEqual(r["state"], {"err": "no"})
            self.assertEqual(r["mint"], {"err": "no"})
            # Forget has no page check: any admitted window may sign out everywhere.
            self.assertEqual(r["forget"], {"ok": False})
            self.assertEqual(app.signin_lines(), ["[velko-signin] start: off"])

    def test_forget_in_one_instance_signs_the_other_out_once(self):
        self.seed_record()
        b_start = page("signin", who="B")
        with self.app(b_start) as b:
            first = wait_report("signin")
            self.assertEqual(first["who"]["status"], 200)
            with self.app(page("forget", flag="go")) as a:
                wait_for(lambda: any("start:" in l for l in a.signin_lines()), 60, "A's start")
                api("POST", "/__flags/set", {"name": "go"})
                r = wait_report("forget")
                self.assertEqual(r["forget"], {"ok": True})
                line = "[velko-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
                wait_for(lambda: line in b.signin_lines(), 20, "B's watcher")
                again = wait_report("signin", count=2)[1]
                self.assertEqual(again["who"]["status"], 401)  # its session cookie is gone
                self.assertEqual(again["early"]["panelUrl"], b_start)
                # A's plain forget is also seen by A's own watcher.
                wait_for(lambda: line in a.signin_lines(), 20, "A's watcher")
                self.assertIn("[velko-signin] forget: record removed", a.signin_lines())
                self.assertIsNone(keyring_lookup())
                self.assert_no_secrets(a, b)
                # Focusing B afterwards does nothing more, nor do B's next checks: with A gone,
                # every open of the marker is one of B's, and after the second one the check
                # that began with the first has ended.
                for w in windows_named("Palvero"):
                    subprocess.run(["xdotool", "windowactivate", w], capture_output=True)
                a.stop()
                with FileOpens(self.dir, "signed-out-at") as opens:
                    opens.wait(2)
                self.assertEqual(b.signin_lines().count(line), 1)

    def test_forget_here_clears_this_window_without_the_watcher_reacting(self):
        self.seed_record()
        with self.app(page("forget", flag="go2", here="1")) as a:
            api("POST", "/__flags/set", {"name": "go2"})
            # The window is cleared and sent to PANEL_URL before the reply can reach the page.
            wait_report("basic")  # PANEL_URL is loaded again (its default scenario)
            self.assertIsNone(keyring_lookup())
            with FileOpens(self.dir, "signed-out-at") as opens:
                opens.wait(3)  # two whole checks of the watcher after the reload
            lines = a.signin_lines()
            self.assertIn("[velko-signin] forget: this app clears its cookies now", lines)
            self.assertFalse(any("signed out elsewhere" in l for l in lines))

    def test_a_pipe_in_place_of_the_marker_stalls_neither_the_start_nor_the_window(self):
        os.mkfifo(os.path.join(self.dir, "signed-out-at"))
        with self.app(page("ping", flag="pipe-start")) as app:
            up = wait_report("ping-up")  # the window appears: the start did not wait on the pipe
            self.assertEqual(up["early"]["panelUrl"], page("ping", flag="pipe-start"))
            self.assertEqual(app.signin_lines(), ["[velko-signin] start: own sign-in (no-record)"])
            api("POST", "/__flags/set", {"name": "pipe-start"})
            self.assertEqual(wait_report("ping", timeout=20), {"ready": {"ok": None}})

    def test_a_pipe_put_in_place_of_the_marker_later_does_not_freeze_the_window_on_focus(self):
        marker = os.path.join(self.dir, "signed-out-at")
        with open(marker, "w") as f:
            f.write("5\n")
        with self.app(page("ping", flag="pipe-focus")) as app:
            wait_report("ping-up")
            os.remove(marker)
            os.mkfifo(marker)
            # Away and back: the window gains the focus, which checks the marker on the main
            # thread.
            wins = wait_for(lambda: windows_named("Palvero"), 20, "the main window")
            for w in wins:
                subprocess.run(["xdotool", "windowminimize", "--sync", w], capture_output=True)
                subprocess.run(["xdotool", "windowactivate", "--sync", w], capture_output=True)
            api("POST", "/__flags/set", {"name": "pipe-focus"})
            self.assertEqual(wait_report("ping", timeout=20), {"ready": {"ok": None}})
            self.assertTrue(app.alive())
            self.assertFalse(any("signed out elsewhere" in l for l in app.signin_lines()))

    def test_the_hand_off_never_leads_the_page_off_the_panel(self):
        self.seed_record()
        # The URL Standard reads "/\\evil.test/x" against the panel as https://evil.test/x.
        start = "https://%s/\\evil.test/x" % PANEL_HOST
        with self.app(start) as app:
            handoffs = wait_for(lambda: api("GET", "/__signin/state")["handoffs"], 40,
                                "the hand-off")
            self.assertEqual([h["next"] for h in handoffs], ["/"])
            self.assertEqual(app.signin_lines(),
                             ["[velko-signin] start: shared session \u2192 ticket hand-off"])
        # A start address whose path stays on the panel keeps it.
        api("DELETE", "/__signin/state")
        self.seed_record()
        with self.app(page("signin")) as app:
            wait_report("signin")
            self.assertEqual([h["next"] for h in api("GET", "/__signin/state")["handoffs"]],
                             ["/app/palvero?t=signin"])

    def test_a_keyring_that_never_answers_holds_the_start_only_for_its_bound(self):
        # No session bus address but a display: the keyring client starts a bus of its own and
        # waits there for a keyring; the start gives up after 5 s (the guard: 15 s).
        with self.app(page("signin"), env={"DBUS_SESSION_BUS_ADDRESS": None}) as app:
            line = "[velko-signin] start: own sign-in (no-vault)"
            wait_for(lambda: line in app.signin_lines(), 15, "the start's fallback line")
            self.assertEqual(app.signin_lines(), [line])


if __name__ == "__main__":
    import unittest
    unittest.main()
