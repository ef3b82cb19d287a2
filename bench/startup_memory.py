#!/usr/bin/env python3
"""Start-up time and idle memory of the desktop window, beside the smallest
WebKitGTK program loading a one-line page, measured in the same run.

Start-up: from just before the process is started to the first
load-finished of its web view (both report CLOCK_MONOTONIC).
Memory: PSS summed over the program and every process it started (the WebKit
web and network processes), read from smaps_rollup once the page has been
idle for a few seconds. Prints medians and the ratios to the reference.
Needs a display: run under xvfb-run.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "5"))
IDLE_SECONDS = 3.0


def descendants(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                child = int(entry)
                out.append(child)
                out.extend(descendants(child))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def measure(argv, env):
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        deadline = time.monotonic() + 60
        loaded = None
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            if line.startswith("load-finished "):
                loaded = int(line.split()[1])
                break
        if loaded is None:
            raise RuntimeError(f"{argv[0]} never reported load-finished")
        time.sleep(IDLE_SECONDS)
        pids = [proc.pid] + descendants(proc.pid)
        memory = sum(pss_kib(p) for p in pids)
        return (loaded - start) / 1e6, memory / 1024.0
    finally:
        for p in [proc.pid] + descendants(proc.pid):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    ours = os.path.join(build, "torvanetool")
    ref = os.path.join(build, "webkit_minimal")
    results = {"torvanetool": [], "minimal WebKitGTK": []}
    for _ in range(RUNS):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, TORVANE_REPORT_LOAD="1")
            results["torvanetool"].append(measure([ours], env))
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home)
            results["minimal WebKitGTK"].append(measure([ref], env))
    med = {k: (statistics.median(t for t, _ in v), statistics.median(m for _, m in v)) for k, v in results.items()}
    print(f"{'program':<20} {'start to load (ms)':>20} {'idle PSS (MiB)':>16}   (median of {RUNS})")
    for k, (t, m) in med.items():
        print(f"{k:<20} {t:>20.1f} {m:>16.1f}")
    (t1, m1), (t0, m0) = med["torvanetool"], med["minimal WebKitGTK"]
    print(f"ratio start {t1 / t0:.2f}x (goal <= 1.3), memory {m1 / m0:.2f}x (goal <= 1.3)")


if __name__ == "__main__":
    main()
