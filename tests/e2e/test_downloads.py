"""Self-update through the real web view: a page uploads an installer in chunks, receives one
progress event per chunk, installs it, and the application ends by itself after starting it."""

import math
import os
import shutil
import stat
import unittest

from e2e_lib import (App, E2E, PANEL_URL, file_script, scratch_dir, wait_for, wait_report)

PANEL_HOST = PANEL_URL.split("/")[2]


def percent(received, total):
    if total == 0:
        return -1
    p = received / total * 100
    whole = math.floor(p)
    return min(100, whole + 1 if p - whole >= 0.5 else whole)


def progress(received, total):
    return {"event": "velko://update-progress", "keys": ["received", "total", "percent"],
            "payload": {"received": received, "total": total, "percent": percent(received, total)}}


def pattern(n, seed):
    return bytes((i * 31 + seed) & 255 for i in range(n))


class SelfUpdate(E2E):
    def test_long_chunks_of_every_form_append_what_the_lenient_decoder_reads(self):
        work = scratch_dir("e2e-update-large-")
        self.addCleanup(shutil.rmtree, work, True)
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        with App(args=["https://%s/app/update/?t=large" % PANEL_HOST], env={"TMPDIR": tmp}):
            r = wait_report("large", timeout=60)
            self.assertNotIn("error", r)
            a, b, c = r["sizes"]
            self.assertEqual(r["canonical"], {"ok": a})
            self.assertEqual(r["lineBreaks"], {"ok": a + b})
            self.assertEqual(r["unpadded"], {"ok": a + b + c})
            # The first "=" ends the data: what stands before it is kept.
            garbage_bytes = 1000 // 4 * 3
            self.assertEqual(r["garbage"], {"ok": a + b + c + garbage_bytes})
            for key in ("formFeed", "surrogate", "urlAlphabet"):
                self.assertEqual(r[key], {"err": "bad base64"}, key)
            self.assertIn("expected a string", r["nonString"]["err"])
            with open(r["begin"]["ok"], "rb") as f:
                body = f.read()
            self.assertEqual(body, pattern(a, 1) + pattern(b, 2) + pattern(c, 3) +
                             pattern(a, 1)[:garbage_bytes])

    def test_chunks_send_progress_and_the_installer_runs_before_the_application_exits(self):
        work = scratch_dir("e2e-update-")
        self.addCleanup(shutil.rmtree, work, True)
        home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
        os.makedirs(home)
        os.makedirs(tmp)
        run_log = os.path.join(work, "run.log")
        updates = os.path.join(tmp, "velko-update")
        env = {"HOME": home, "TMPDIR": tmp, "VELKO_E2E_RUN_LOG": run_log}
        app = App(args=["https://%s/app/update/?t=upload" % PANEL_HOST], env=env)
        try:
            r = wait_report("upload", timeout=60)
            self.assertNotIn("error", r)
            # Every begin makes a private directory of its own in the download directory.
            probe = r["probeBegin"]["ok"]
            self.assertEqual(os.path.basename(probe), "Probe-0.1.AppImage")
            self.assertEqual(os.path.dirname(os.path.dirname(probe)), updates)
            self.assertEqual(r["probeChunks"], [{"ok": 3}, {"ok": 4}])
            self.assertEqual(r["badChunk"], {"err": "bad base64"})
            self.assertEqual(r["shortInstall"], {"err": "size mismatch"})
            self.assertTrue(r["exeInstall"]["err"].startswith("Failed to start installer: "),
                            r["exeInstall"])
            installer = r["begin"]["ok"]
            self.assertEqual(os.path.basename(installer), "Installer-2.0.0.AppImage")
            self.assertEqual(os.path.dirname(os.path.dirname(installer)), updates)
            self.assertNotEqual(os.path.dirname(installer), os.path.dirname(probe))
            self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(installer)).st_mode), 0o700)
            sizes = [1, 2, 5, 32, 60, 100]
            received = [sum(sizes[:i + 1]) for i in range(len(sizes))]
            self.assertEqual(r["chunks"], [{"ok": n} for n in received])

            # One event per successful chunk, in order, members in the order written.
            expected = [progress(3, 0), progress(4, 0),  # the upload without a total
                        progress(3, 10),                  # the short one
                        progress(3, 3)]                   # the Windows installer
            expected += [progress(n, 200) for n in received]
            self.assertEqual(r["events"], expected)
            # 1 of 200 is half a percent: rounded up.
            self.assertEqual(r["events"][4]["payload"]["percent"], 1)

            # Neither refused install ended the application; the good one does.
            install = wait_report("install", timeout=30)
            self.assertEqual(install["reply"], {"ok": installer})
            wait_for(lambda: os.path.exists(run_log), 20, "the installer's record")
            # Started through its directory's descriptor: the script's $0 is that path.
            with open(run_log) as f:
                ran = f.read().split("\n")[0]
            self.assertRegex(ran, r"^ran /proc/self/fd/\d+/Installer-2\.0\.0\.AppImage 0$")
            self.assertEqual(app.wait_exit(15), 0)
            with open(installer, "rb") as f:
                body = f.read()
            script = file_script()
            self.assertEqual(body, script + b"#" * (199 - len(script)) + b"\n")
            self.assertEqual(stat.S_IMODE(os.stat(installer).st_mode), 0o755)
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
