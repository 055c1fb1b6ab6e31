#!/usr/bin/python3
"""The benchmark run behind tools/bench: the application against the floor window, side by side
in one run, each workload alternating between the programs so that a drift of the machine's
speed moves all of them. B2 and B3 run against two floors: the bare window posting from the page
world ("floor") and the same window with its handler in an isolated world behind a top-frame
relay passing CustomEvents ("relay", floor_window --relay), the safe form the application keeps. Runs inside tests/support/services --x11 --keyring --panel (DISPLAY, the test
panel and its report file, a fresh HOME with an empty unlocked keyring).

  B1  process start to the first contentful paint of the panel page (the page reports
      performance.timeOrigin + its paint entry; the start is the wall clock read just before the
      process is spawned), median of cold runs; a fresh data and cache directory for every run.
      Also the application with the shared sign-in on (empty keyring), and the manifest build.
  B2  sequential awaited calls: tts_available through the page API, a raw message to the floor.
  B3  Base64 chunks as the store bridge sends them: velko_dorvik_begin / velko_dorvik_chunk in
      the application, raw messages whose text the floor copies out and drops. A main-loop probe
      (libmainloop_probe.so, LD_PRELOAD) records the gaps of a 2 ms timer in the UI process.
  B4  VmRSS and RssAnon of the UI process (and of the engine's web and network processes) with
      the panel page loaded and idle.
  B5  device lock: uncontended acquire + release, and 16 contending processes.

Prints one table and writes table.md, results.json and upload.png to --out. Exit status 1 when a
benchmark could not run at all; figures never fail the run.
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import png_plot  # noqa: E402

PANEL = "https://panel.velko.test"
PROBE_PERIOD_MS = 2.0
STALL_LIMIT_MS = 16.0

FULL = dict(startups=10, signin_startups=10, rtt_calls=10000, rtt_runs=3, upload_mib=256,
            upload_runs=3, memory_runs=3, idle_s=3.0, contention_s=2.0, gbench_min_time="0.5")
QUICK = dict(startups=3, signin_startups=2, rtt_calls=500, rtt_runs=1, upload_mib=16,
             upload_runs=1, memory_runs=1, idle_s=1.0, contention_s=0.5, gbench_min_time="0.02")


class BenchError(Exception):
    pass


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


# -- processes ------------------------------------------------------------------------------


def proc_status(pid):
    """VmRSS and RssAnon in MiB, or None when the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            text = f.read()
    except OSError:
        return None
    out = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
            out[key] = int(value.split()[0]) / 1024.0
    return out


def group_members(pgid):
    """(pid, comm) of every process in the process group."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == pgid:
            found.append((int(name), comm))
    return found


class Reports:
    """Reads the test panel's report file as it grows."""

    def __init__(self):
        self.path = os.path.join(os.environ["VELKO_TEST_PANEL_DIR"], "reports.jsonl")
        self.offset = 0
        self.by_run = {}

    def poll(self):
        try:
            with open(self.path) as f:
                f.seek(self.offset)
                text = f.read()
        except FileNotFoundError:
            return
        complete = text[:text.rfind("\n") + 1]
        self.offset += len(complete.encode())
        for line in complete.splitlines():
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            data = (entry.get("report") or {}).get("data") or {}
            if isinstance(data, dict) and data.get("run"):
                self.by_run[data["run"]] = data

    def wait(self, run, proc, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.poll()
            if run in self.by_run:
                return self.by_run.pop(run)
            if proc.poll() is not None:
                self.poll()
                if run in self.by_run:
                    return self.by_run.pop(run)
                raise BenchError("%s ended (status %s) before its page reported" %
                                 (proc.kind, proc.poll()))
            time.sleep(0.01)
        raise BenchError("%s: no page report within %d s" % (proc.kind, timeout))


class Program:
    """One started instance of the application or the floor window, in a process group of its
    own with its own data, cache and temporary directories."""

    counter = 0

    def __init__(self, bench, kind, page, params, signin=False, probe=False):
        Program.counter += 1
        self.bench = bench
        self.kind = kind
        self.run = "%s-%d" % (kind, Program.counter)
        self.base = tempfile.mkdtemp(prefix="run-", dir=bench.scratch)
        env = dict(os.environ)
        for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("TMPDIR", "tmp")):
            os.makedirs(os.path.join(self.base, sub))
            env[name] = os.path.join(self.base, sub)
        # System-wide caches that no program of ours writes stay warm across runs.
        for shared in ("fontconfig", "mesa_shader_cache"):
            os.symlink(os.path.join(bench.shared_cache, shared),
                       os.path.join(self.base, "cache", shared))
        if kind.startswith("app") and not signin:
            env["VELKO_SHARED_SIGNIN"] = "0"
        else:
            env.pop("VELKO_SHARED_SIGNIN", None)
        self.probe_file = None
        if probe:
            self.probe_file = os.path.join(self.base, "probe.txt")
            env["LD_PRELOAD"] = bench.probe_lib
            env["VELKO_BENCH_PROBE_OUT"] = self.probe_file
        query = "&".join(["b=" + params.pop("b"), "run=" + self.run] +
                         ["%s=%s" % kv for kv in params.items()])
        url = "%s/app/bench/%s?%s" % (PANEL, page, query)
        if kind.startswith("app"):
            argv = [bench.app, url]
        elif kind == "relay":
            argv = [bench.floor, "--relay", url]
        else:
            argv = [bench.floor, url]
        self.log_path = os.path.join(bench.logs, self.run + ".log")
        self.log_file = open(self.log_path, "wb")
        self.start_wall_ms = time.time() * 1000.0
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log_file, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.proc.kind = kind

    @property
    def pid(self):
        return self.proc.pid

    def wait_report(self, timeout):
        data = self.bench.reports.wait(self.run, self.proc, timeout)
        if data.get("error"):
            raise BenchError("%s page: %s" % (self.kind, data["error"]))
        if data.get("env") != ("app" if self.kind.startswith("app") else self.kind):
            raise BenchError("%s page ran as %r" % (self.kind, data.get("env")))
        return data

    def log_text(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        """Ends the whole group and waits until every member (the engine's helpers too) is gone,
        so that the next run starts on a quiet machine."""
        try:
            os.killpg(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(self.pid, signal.SIGKILL)
            self.proc.wait()
        deadline = time.monotonic() + 5
        while group_members(self.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        for pid, _ in group_members(self.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log_file.close()
        shutil.rmtree(self.base, ignore_errors=True)


# -- statistics -----------------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else None


def ratio(a, b):
    if a is None or b in (None, 0):
        return None
    return a / b


# -- the workloads --------------------------------------------------------------------------


class Bench:
    def __init__(self, args):
        self.args = args
        self.cfg = dict(QUICK if args.quick else FULL)
        build = os.path.abspath(args.build_dir)
        self.app = os.path.join(build, "src", "velko-palvero")
        here = os.path.join(build, "tests", "bench", "app")
        self.floor = os.path.join(here, "floor_window")
        self.probe_lib = os.path.join(here, "libmainloop_probe.so")
        self.manifest_bench = os.path.join(here, "manifest_bench")
        self.lock_bench = os.path.join(here, "lock_bench")
        self.lock_contention = os.path.join(here, "lock_contention")
        for path in (self.app, self.floor, self.probe_lib, self.manifest_bench, self.lock_bench,
                     self.lock_contention):
            if not os.path.exists(path):
                raise SystemExit("bench: %s is missing: build the test preset first" % path)
        self.out = os.path.abspath(args.out)
        os.makedirs(self.out, exist_ok=True)
        self.logs = os.path.join(self.out, "logs")
        os.makedirs(self.logs, exist_ok=True)
        self.scratch = tempfile.mkdtemp(prefix="velko-bench-")
        self.shared_cache = os.path.join(self.scratch, "shared-cache")
        for shared in ("fontconfig", "mesa_shader_cache"):
            os.makedirs(os.path.join(self.shared_cache, shared))
        self.reports = Reports()
        self.results = {}
        self.failures = []

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def attempt(self, name, fn):
        log("%s ..." % name)
        started = time.monotonic()
        try:
            self.results[name] = fn()
        except BenchError as e:
            self.failures.append("%s: %s" % (name, e))
            self.results[name] = {"error": str(e)}
            log("%s FAILED: %s" % (name, e))
        log("%s done in %.1f s" % (name, time.monotonic() - started))

    def start(self, kind, page, params, **kw):
        return Program(self, kind, page, dict(params), **kw)

    # B1 -----------------------------------------------------------------------------------

    def one_startup(self, kind, signin=False):
        p = self.start(kind, "", {"b": "paint"}, signin=signin)
        try:
            data = p.wait_report(30)
            if "fcpWall" not in data:
                raise BenchError("%s: the page saw no first contentful paint" % kind)
            out = {"ms": data["fcpWall"] - p.start_wall_ms, "start_wall_ms": p.start_wall_ms,
                   "page": data}
            if kind.startswith("app"):
                out["signin_line"] = next((line for line in p.log_text().splitlines()
                                           if line.startswith("[velko-signin] start:")), "")
            return out
        finally:
            p.stop()

    def startup(self):
        # Warm the system's caches (files, fonts) once for each program; not counted.
        self.one_startup("app")
        self.one_startup("floor")
        runs = {"app": [], "floor": [], "app_signin": []}
        for i in range(self.cfg["startups"]):
            runs["app"].append(self.one_startup("app"))
            runs["floor"].append(self.one_startup("floor"))
            if i < self.cfg["signin_startups"]:
                runs["app_signin"].append(self.one_startup("app_signin", signin=True))
        out = {}
        for kind, items in runs.items():
            ms = [r["ms"] for r in items]
            out[kind] = {"median_ms": median(ms), "min_ms": min(ms), "max_ms": max(ms), "runs_ms": ms,
                         "fcp_from_time_origin_ms": median([r["page"]["fcp"] for r in items]),
                         "time_origin_from_start_ms": median(
                             [r["page"]["timeOrigin"] - r["start_wall_ms"] for r in items])}
            lines = sorted({r.get("signin_line", "") for r in items} - {""})
            if lines:
                out[kind]["signin_lines"] = lines
        return out

    def manifest(self):
        data = self.gbench(self.manifest_bench)
        return {"build_ms": data["BM_BuildAppManifest"] / 1000.0,
                "assets_us": data["BM_MakeEmbeddedAssets"]}

    # B2 -----------------------------------------------------------------------------------

    def one_rtt(self, kind):
        n = self.cfg["rtt_calls"]
        p = self.start(kind, "work.html", {"b": "rtt", "n": n})
        try:
            data = p.wait_report(60 + n / 100)
        finally:
            p.stop()
        per = data["perCallMs"] if data.get("isolated") else data["batchMeanMs"]
        return {"median_us": per["median"] * 1000, "p99_us": per["p99"] * 1000,
                "mean_us": data["totalMs"] * 1000 / n, "isolated": data.get("isolated"),
                "timer_step_us": data.get("timerStepMs", 0) * 1000, "first_answer": data.get("first")}

    def round_trip(self):
        runs = {"app": [], "floor": [], "relay": []}
        for _ in range(self.cfg["rtt_runs"]):
            for kind in runs:
                runs[kind].append(self.one_rtt(kind))
        out = {}
        for kind, items in runs.items():
            out[kind] = {"median_us": median([r["median_us"] for r in items]),
                         "p99_us": median([r["p99_us"] for r in items]),
                         "mean_us": median([r["mean_us"] for r in items]),
                         "isolated": all(r["isolated"] for r in items),
                         "timer_step_us": items[0]["timer_step_us"], "runs": items}
        return out

    # B3 -----------------------------------------------------------------------------------

    def read_probe(self, path, start_ms, end_ms):
        gaps = []
        try:
            with open(path) as f:
                lines = f.read().splitlines()
        except OSError:
            raise BenchError("the main-loop probe wrote nothing (was it loaded?)")
        if not any(line.startswith("P ") for line in lines):
            raise BenchError("the main-loop probe did not start")
        runs_seen = 0
        for line in lines:
            parts = line.split()
            if parts[0] == "G":
                end = int(parts[1]) / 1000.0
                gap = int(parts[2]) / 1000.0
                if end >= start_ms and end - gap <= end_ms:
                    gaps.append((end, gap))
            elif parts[0] == "S":
                if start_ms <= int(parts[1]) / 1000.0 <= end_ms:
                    runs_seen += int(parts[2])
        return gaps, runs_seen

    def one_upload(self, kind):
        mib = self.cfg["upload_mib"]
        p = self.start(kind, "work.html", {"b": "upload", "mib": mib}, probe=True)
        try:
            data = p.wait_report(60 + mib)
            time.sleep(0.05)  # the probe's last lines
            gaps, probe_runs = self.read_probe(p.probe_file, data["startWall"], data["endWall"])
        finally:
            p.stop()
        if kind == "app" and data.get("lastAnswer") != data["bytes"]:
            raise BenchError("the application took %r bytes of %d" % (data.get("lastAnswer"), data["bytes"]))
        stalls = [max(0.0, gap - PROBE_PERIOD_MS) for _, gap in gaps]
        # Each chunk call holds the main thread once: the longest stalls, one per chunk, are the
        # chunk calls' main-thread times (smaller gaps are the page's own work between them).
        per_chunk = sorted(stalls, reverse=True)[:len(data["chunks"])]
        return {"mbps": data["mbps"], "ms": data["ms"], "bytes": data["bytes"],
                "to_base64": data.get("toBase64"), "longest_stall_ms": max(stalls, default=0.0),
                "chunk_stall_ms": median(per_chunk),
                "stalls_over_limit": sum(1 for s in stalls if s > STALL_LIMIT_MS),
                "probe_runs": probe_runs, "encode_ms": data["encodeMs"], "call_ms": data["callMs"],
                "longest_frame_gap_ms": data.get("longestFrameGapMs"),
                "start_wall_ms": data["startWall"], "chunks": data["chunks"], "gaps": gaps}

    def upload(self):
        runs = {"app": [], "floor": [], "relay": []}
        for _ in range(self.cfg["upload_runs"]):
            for kind in runs:
                runs[kind].append(self.one_upload(kind))
        out = {}
        for kind, items in runs.items():
            out[kind] = {"mbps": median([r["mbps"] for r in items]),
                         "longest_stall_ms": max(r["longest_stall_ms"] for r in items),
                         "chunk_stall_ms": median([r["chunk_stall_ms"] for r in items
                                                   if r["chunk_stall_ms"] is not None]),
                         "stalls_over_limit": sum(r["stalls_over_limit"] for r in items),
                         "call_ms_median": median([r["call_ms"]["median"] for r in items]),
                         "call_ms_max": max(r["call_ms"]["max"] for r in items),
                         "encode_ms_median": median([r["encode_ms"]["median"] for r in items]),
                         "longest_frame_gap_ms": max(r["longest_frame_gap_ms"] or 0 for r in items),
                         "to_base64": items[0]["to_base64"], "bytes": items[0]["bytes"],
                         "runs": items}
        try:
            self.plot_upload(out["app"]["runs"][0], out["floor"]["runs"][0], out["relay"]["runs"][0])
        except Exception as e:  # the figures stand without the picture, but it is a failure
            self.failures.append("B3 plot: %s" % e)
            log("plot failed: %s" % e)
        for kind in out:
            for r in out[kind]["runs"]:
                del r["chunks"]
        return out

    def plot_upload(self, app, floor, relay):
        colours = {"app": (31, 119, 180), "floor": (230, 120, 20), "relay": (44, 160, 44)}
        c = png_plot.Canvas(1100, 760)
        mib = app["bytes"] / (1 << 20)
        c.text(20, 12, "UPLOAD OF %d MIB IN %d KIB BASE64 CHUNKS" % (mib, app["chunks"][0][3] // 1024)
               if app["chunks"] else "UPLOAD", png_plot.BLACK, 2)
        tmax = max(app["ms"], floor["ms"], relay["ms"]) / 1000.0
        top = png_plot.Panel(c, 90, 80, 1060, 360, tmax, mib, "UPLOADED MIB OVER TIME", "SECONDS", "MIB")
        for run, name in ((app, "app"), (floor, "floor"), (relay, "relay")):
            points = [(0.0, 0.0)] + [((ch[0] - run["start_wall_ms"] + ch[1] + ch[2]) / 1000.0,
                                      ch[3] / (1 << 20)) for ch in run["chunks"]]
            top.polyline(points, colours[name])
        stall_max = max([STALL_LIMIT_MS * 1.25] + [max(0, g - PROBE_PERIOD_MS) for run in (app, floor, relay)
                                                   for _, g in run["gaps"]])
        bottom = png_plot.Panel(c, 90, 450, 1060, 690, tmax, stall_max,
                                "MAIN-THREAD STALLS (2 MS TIMER GAPS)", "SECONDS", "MS")
        for run, name, offset in ((app, "app", 0), (floor, "floor", 2), (relay, "relay", 4)):
            for end, gap in run["gaps"]:
                t = (end - run["start_wall_ms"]) / 1000.0
                if 0 <= t <= bottom.xmax:
                    bottom.bar(t, max(0, gap - PROBE_PERIOD_MS), colours[name], offset)
        bottom.hline(STALL_LIMIT_MS, (200, 30, 30), "16 MS")
        x = 420
        for name, label in (("app", "APP %.0f MB/S" % app["mbps"]),
                            ("floor", "FLOOR %.0f MB/S" % floor["mbps"]),
                            ("relay", "RELAY FLOOR %.0f MB/S" % relay["mbps"])):
            c.fill(x, 46, x + 20, 56, colours[name])
            c.text(x + 28, 44, label)
            x += 40 + png_plot.Canvas.text_width(label)
        c.save(os.path.join(self.out, "upload.png"))

    # B4 -----------------------------------------------------------------------------------

    def one_memory(self, kind, signin=False):
        p = self.start(kind, "", {"b": "idle"}, signin=signin)
        try:
            p.wait_report(30)
            time.sleep(self.cfg["idle_s"])
            out = {"ui": proc_status(p.pid)}
            for pid, comm in group_members(p.pid):
                if pid == p.pid:
                    continue
                role = "web" if "WebProc" in comm else "network" if "Network" in comm else comm
                out.setdefault(role, proc_status(pid))
            if not out["ui"]:
                raise BenchError("%s ended while idle" % kind)
            return out
        finally:
            p.stop()

    def memory(self):
        runs = {"app": [], "floor": [], "app_signin": []}
        for _ in range(self.cfg["memory_runs"]):
            runs["app"].append(self.one_memory("app"))
            runs["floor"].append(self.one_memory("floor"))
            runs["app_signin"].append(self.one_memory("app_signin", signin=True))
        out = {}
        for kind, items in runs.items():
            out[kind] = {}
            for role in ("ui", "web", "network"):
                got = [r[role] for r in items if r.get(role)]
                if got:
                    out[kind][role] = {k: median([g[k] for g in got]) for k in got[0]}
        return out

    # B5 -----------------------------------------------------------------------------------

    def gbench(self, binary):
        try:
            done = subprocess.run([binary, "--benchmark_format=json",
                                   "--benchmark_min_time=" + self.cfg["gbench_min_time"]],
                                  capture_output=True, text=True, timeout=120)
        except subprocess.TimeoutExpired:
            raise BenchError(os.path.basename(binary) + " did not finish")
        if done.returncode != 0:
            raise BenchError("%s exited %d: %s" % (os.path.basename(binary), done.returncode,
                                                   done.stderr.strip()[-300:]))
        out = {}
        for b in json.loads(done.stdout)["benchmarks"]:
            if b.get("error_occurred"):
                raise BenchError("%s: %s" % (b["name"], b.get("error_message")))
            scale = {"ns": 0.001, "us": 1.0, "ms": 1000.0, "s": 1e6}[b.get("time_unit", "ns")]
            out[b["name"]] = b["real_time"] * scale  # microseconds
        return out

    def device_lock(self):
        data = self.gbench(self.lock_bench)
        seconds = self.cfg["contention_s"]
        done = subprocess.run([self.lock_contention, "16", str(seconds)], capture_output=True,
                              text=True, timeout=60 + seconds)
        if done.returncode != 0:
            raise BenchError("lock_contention exited %d: %s" % (done.returncode, done.stderr.strip()))
        contention = json.loads(done.stdout)
        if contention["acquisitions"] == 0:
            raise BenchError("no contending process got the lock")
        return {"uncontended_us": data["BM_AcquireRelease"], "contention": contention}


# -- the table ------------------------------------------------------------------------------


def figure(v, digits=1):
    if v is None:
        return "-"
    if isinstance(v, str):
        return v
    return ("%%.%df" % digits) % v


def build_rows(r):
    rows = []

    def get(path):
        cur = r
        for key in path:
            if not isinstance(cur, dict) or key not in cur:
                return None
            cur = cur[key]
        return cur

    def add(name, app, floor, goal_text, check, unit="", digits=1):
        q = ratio(app, floor) if floor is not None else None
        if app is None:
            met = "could not run"
        elif check is None:
            met = "-"
        else:
            met = "yes" if check(app, q) else "NO"
        rows.append([name, figure(app, digits) + unit if app is not None else "-",
                     figure(floor, digits) + unit if floor is not None else "-",
                     figure(q, 2) if q is not None else "-", goal_text, met])

    add("B1 start to first paint, median", get(["B1 start-up", "app", "median_ms"]),
        get(["B1 start-up", "floor", "median_ms"]), "<= 1.10 x floor",
        lambda a, q: q is not None and q <= 1.10, " ms", 0)
    add("B1 same, shared sign-in on (empty keyring)", get(["B1 start-up", "app_signin", "median_ms"]),
        get(["B1 start-up", "floor", "median_ms"]), "(for information)", None, " ms", 0)
    add("B1 build_app_manifest", get(["B1 manifest", "build_ms"]), None, "< 5 ms",
        lambda a, q: a < 5.0, " ms", 3)
    add("B2 round trip, median per call", get(["B2 round trip", "app", "median_us"]),
        get(["B2 round trip", "floor", "median_us"]), "<= 1.25 x floor",
        lambda a, q: q is not None and q <= 1.25, " us", 0)
    add("B2 same, against the relay floor", get(["B2 round trip", "app", "median_us"]),
        get(["B2 round trip", "relay", "median_us"]), "<= 1.15 x relay",
        lambda a, q: q is not None and q <= 1.15, " us", 0)
    add("B2 relay floor against the floor", get(["B2 round trip", "relay", "median_us"]),
        get(["B2 round trip", "floor", "median_us"]), "(for information)", None, " us", 0)
    add("B2 round trip, 99th percentile", get(["B2 round trip", "app", "p99_us"]),
        get(["B2 round trip", "floor", "p99_us"]), "(for information)", None, " us", 0)
    add("B2 same, against the relay floor", get(["B2 round trip", "app", "p99_us"]),
        get(["B2 round trip", "relay", "p99_us"]), "(for information)", None, " us", 0)
    add("B3 upload throughput", get(["B3 upload", "app", "mbps"]), get(["B3 upload", "floor", "mbps"]),
        ">= 0.80 x floor", lambda a, q: q is not None and q >= 0.80, " MB/s", 1)
    add("B3 same, against the relay floor", get(["B3 upload", "app", "mbps"]),
        get(["B3 upload", "relay", "mbps"]), ">= 0.80 x relay",
        lambda a, q: q is not None and q >= 0.80, " MB/s", 1)
    relay_chunk = get(["B3 upload", "relay", "chunk_stall_ms"])
    add("B3 main-thread time per chunk, median", get(["B3 upload", "app", "chunk_stall_ms"]),
        relay_chunk, "<= relay + 3 ms",
        lambda a, q: relay_chunk is not None and a <= relay_chunk + 3.0, " ms", 1)
    add("B3 same, against the floor", get(["B3 upload", "app", "chunk_stall_ms"]),
        get(["B3 upload", "floor", "chunk_stall_ms"]), "(for information)", None, " ms", 1)
    add("B3 longest main-thread stall", get(["B3 upload", "app", "longest_stall_ms"]),
        get(["B3 upload", "floor", "longest_stall_ms"]), "<= 16 ms",
        lambda a, q: a <= STALL_LIMIT_MS, " ms", 1)
    relay_longest = get(["B3 upload", "relay", "longest_stall_ms"])
    add("B3 same, against the relay floor", get(["B3 upload", "app", "longest_stall_ms"]),
        relay_longest, "<= relay + 3 ms",
        lambda a, q: relay_longest is not None and a <= relay_longest + 3.0, " ms", 1)
    add("B4 UI process VmRSS, idle", get(["B4 memory", "app", "ui", "VmRSS"]),
        get(["B4 memory", "floor", "ui", "VmRSS"]), "<= 1.15 x floor",
        lambda a, q: q is not None and q <= 1.15, " MiB", 1)
    add("B4 UI process RssAnon, idle", get(["B4 memory", "app", "ui", "RssAnon"]),
        get(["B4 memory", "floor", "ui", "RssAnon"]), "<= 1.15 x floor",
        lambda a, q: q is not None and q <= 1.15, " MiB", 1)
    add("B4 UI VmRSS, shared sign-in on", get(["B4 memory", "app_signin", "ui", "VmRSS"]),
        get(["B4 memory", "floor", "ui", "VmRSS"]), "(for information)", None, " MiB", 1)
    add("B4 web process VmRSS", get(["B4 memory", "app", "web", "VmRSS"]),
        get(["B4 memory", "floor", "web", "VmRSS"]), "(for information)", None, " MiB", 1)
    add("B4 web process RssAnon", get(["B4 memory", "app", "web", "RssAnon"]),
        get(["B4 memory", "floor", "web", "RssAnon"]), "(for information)", None, " MiB", 1)
    add("B4 network process VmRSS", get(["B4 memory", "app", "network", "VmRSS"]),
        get(["B4 memory", "floor", "network", "VmRSS"]), "(for information)", None, " MiB", 1)
    add("B5 device lock acquire + release", get(["B5 device lock", "uncontended_us"]), None,
        "(for information)", None, " us", 1)
    add("B5 16 contending processes", get(["B5 device lock", "contention", "per_second"]), None,
        "(for information)", None, " /s", 0)
    return rows


HEADER = ["benchmark", "app", "floor", "ratio", "goal", "met?"]  # "floor": the row's floor


def text_table(rows):
    widths = [max(len(str(x)) for x in col) for col in zip(HEADER, *rows)]
    line = lambda cells: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)  # noqa: E731
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    out = [line(HEADER), "  ".join("-" * w for w in widths)]
    out += [line(r) for r in rows]
    return "\n".join(out)


def markdown_table(rows):
    out = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)


def machine_line(quick):
    try:
        webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                                text=True).stdout.strip()
    except OSError:
        webkit = "?"
    nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    return "%s, nproc %s, WebKitGTK %s, %s mode" % (
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), nproc or "?", webkit or "?",
        "quick" if quick else "full")


def notes(r, cfg):
    out = []
    b1 = r.get("B1 start-up", {})
    if "app" in b1:
        out.append("B1: median of %d cold runs each (fresh data and cache directories), alternating "
                   "application and floor; the application with VELKO_SHARED_SIGNIN=0 unless said. "
                   "Spread app %.0f-%.0f ms, floor %.0f-%.0f ms." % (
                       cfg["startups"], b1["app"]["min_ms"], b1["app"]["max_ms"],
                       b1["floor"]["min_ms"], b1["floor"]["max_ms"]))
        out.append("B1: process start to the page's time origin: app %.0f ms, floor %.0f ms; time "
                   "origin to first contentful paint: app %.0f ms, floor %.0f ms." % (
                       b1["app"]["time_origin_from_start_ms"], b1["floor"]["time_origin_from_start_ms"],
                       b1["app"]["fcp_from_time_origin_ms"], b1["floor"]["fcp_from_time_origin_ms"]))
        if b1.get("app_signin", {}).get("signin_lines"):
            out.append("B1 sign-in on: " + ", ".join(b1["app_signin"]["signin_lines"]))
    b2 = r.get("B2 round trip", {})
    if "app" in b2:
        out.append("B2: %d sequential awaited calls per run, median of %d runs; timer step %.0f us "
                   "(%s); mean per call app %.0f us, floor %.0f us, relay floor %.0f us; runs "
                   "alternate app, floor, relay floor." % (
                       cfg["rtt_calls"], cfg["rtt_runs"], b2["app"]["timer_step_us"],
                       "cross-origin isolated page, per-call timing" if b2["app"]["isolated"]
                       else "batches of 100", b2["app"]["mean_us"], b2["floor"]["mean_us"],
                       b2["relay"]["mean_us"]))
    b3 = r.get("B3 upload", {})
    if "app" in b3:
        out.append("B3: %d MiB in 2 MiB chunks (toBase64 %s), median of %d runs; per chunk: page "
                   "encoding %.1f ms, call app %.1f ms (worst %.1f), floor %.1f ms (worst %.1f), relay "
                   "floor %.1f ms (worst %.1f); relay floor %.1f MB/s, longest stall %.1f ms; stalls "
                   "over 16 ms: app %d, floor %d, relay floor %d; longest page frame gap app %.0f ms, "
                   "floor %.0f ms, relay floor %.0f ms." % (
                       b3["app"]["bytes"] >> 20, "yes" if b3["app"]["to_base64"] else "no",
                       cfg["upload_runs"], b3["app"]["encode_ms_median"], b3["app"]["call_ms_median"],
                       b3["app"]["call_ms_max"], b3["floor"]["call_ms_median"], b3["floor"]["call_ms_max"],
                       b3["relay"]["call_ms_median"], b3["relay"]["call_ms_max"], b3["relay"]["mbps"],
                       b3["relay"]["longest_stall_ms"], b3["app"]["stalls_over_limit"],
                       b3["floor"]["stalls_over_limit"], b3["relay"]["stalls_over_limit"],
                       b3["app"]["longest_frame_gap_ms"], b3["floor"]["longest_frame_gap_ms"],
                       b3["relay"]["longest_frame_gap_ms"]))
    b5 = r.get("B5 device lock", {})
    if "contention" in b5:
        c = b5["contention"]
        out.append("B5: 16 processes for %.1f s: %d acquisitions, fewest %d and most %d by one "
                   "process, %d failed waits." % (c["seconds"], c["acquisitions"], c["fewest"],
                                                   c["most"], c["failed"]))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", action="append", default=[],
                        help="run only these (B1, B2, B3, B4, B5); repeatable")
    args = parser.parse_args()
    for name in ("DISPLAY", "VELKO_TEST_PANEL_DIR", "VELKO_TEST_CA"):
        if not os.environ.get(name):
            raise SystemExit("bench: %s is not set: run inside tests/support/services" % name)

    bench = Bench(args)
    started = time.monotonic()
    plan = [("B1", "B1 start-up", bench.startup), ("B1", "B1 manifest", bench.manifest),
            ("B2", "B2 round trip", bench.round_trip), ("B3", "B3 upload", bench.upload),
            ("B4", "B4 memory", bench.memory), ("B5", "B5 device lock", bench.device_lock)]
    try:
        for key, name, fn in plan:
            if not args.only or key in args.only:
                bench.attempt(name, fn)
    finally:
        bench.close()

    rows = build_rows(bench.results)
    machine = machine_line(args.quick)
    lines = notes(bench.results, bench.cfg)
    print("\n" + machine + "\n")
    print(text_table(rows))
    print()
    for line in lines:
        print(line)
    for failure in bench.failures:
        print("could not run: " + failure)
    elapsed = time.monotonic() - started
    print("\nbenchmarks took %.1f s; results in %s" % (elapsed, bench.out))

    with open(os.path.join(bench.out, "table.md"), "w") as f:
        f.write("# Benchmarks: application against the WebKitGTK floor\n\n%s\n\n" % machine)
        f.write(markdown_table(rows) + "\n\n")
        for line in lines:
            f.write("- " + line + "\n")
        for failure in bench.failures:
            f.write("- could not run: " + failure + "\n")
        if os.path.exists(os.path.join(bench.out, "upload.png")):
            f.write("\n![upload](upload.png)\n")
    with open(os.path.join(bench.out, "results.json"), "w") as f:
        json.dump({"machine": machine, "config": bench.cfg, "results": bench.results,
                   "failures": bench.failures, "seconds": elapsed}, f, indent=1)
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main())
