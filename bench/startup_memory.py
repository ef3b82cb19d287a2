#!/usr/bin/env python3
"""Start-up time and idle memory of the desktop window, beside the smallest
WebKitGTK program loading a one-line page, measured in the same run.

Start-up: from just before the process is started to the first
load-finished of its web view (both report CLOCK_MONOTONIC).
Memory: PSS summed over the program and the WebKit web and network
processes it started, read from smaps_rollup once the page has been idle for
a few seconds; the agent child (Node running the bridge script, with
whatever it started) is summed on a line of its own. Prints medians and the
ratios to the reference.

BASELINE=path/to/another/torvanetool measures that build too, in the same
rounds, so that a change is seen beside the code before it on the same
machine at the same moment. Needs a display: run under xvfb-run.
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
    for child in children(pid):
        out.append(child)
        out.extend(descendants(child))
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def split_agent(pid):
    """The program's own processes (itself and WebKit's) and the agent
    child's (the processes that are neither, with everything below them)."""
    own, agent = [pid], []
    for child in children(pid):
        if comm(child).startswith("WebKit"):
            own.append(child)
            own.extend(descendants(child))
        else:
            agent.append(child)
            agent.extend(descendants(child))
    return own, agent


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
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
        own, agent = split_agent(proc.pid)
        memory = sum(pss_kib(p) for p in own)
        agent_memory = sum(pss_kib(p) for p in agent)
        return (loaded - start) / 1e6, memory / 1024.0, agent_memory / 1024.0
    finally:
        for p in [proc.pid] + descendants(proc.pid):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    programs = {"torvanetool": os.path.join(build, "torvanetool")}
    if os.environ.get("BASELINE"):
        programs["baseline"] = os.environ["BASELINE"]
    ref = os.path.join(build, "webkit_minimal")
    results = {name: [] for name in programs}
    results["minimal WebKitGTK"] = []
    for _ in range(RUNS):
        for name, binary in programs.items():
            with tempfile.TemporaryDirectory() as home:
                env = dict(os.environ, HOME=home, TORVANE_REPORT_LOAD="1")
                results[name].append(measure([binary], env))
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home)
            results["minimal WebKitGTK"].append(measure([ref], env))
    med = {k: tuple(statistics.median(run[i] for run in v) for i in range(3)) for k, v in results.items()}
    print(f"{'program':<20} {'start to load (ms)':>20} {'idle PSS (MiB)':>16} {'agent child (MiB)':>18}"
          f"   (median of {RUNS})")
    for k, (t, m, a) in med.items():
        print(f"{k:<20} {t:>20.1f} {m:>16.1f} {a:>18.1f}")
    t0, m0, _ = med["minimal WebKitGTK"]
    for name in programs:
        t1, m1, a1 = med[name]
        print(f"{name}: ratio start {t1 / t0:.2f}x (goal <= 1.15), memory without the agent child {m1 / m0:.2f}x "
              f"(goal <= 1.15), with it {(m1 + a1) / m0:.2f}x")


if __name__ == "__main__":
    main()
