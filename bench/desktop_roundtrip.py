#!/usr/bin/env python3
"""The desktop window's bridge round trip: a page call to its resolved
promise, through the real program under a display, beside the least such a
trip can cost, a page-to-native echo through the same script-message
handler answered at once with a script evaluation (the reference).

The page script measures both in the same run, alternating blocks of calls
so that neither side gets a quieter moment. WebKit coarsens
performance.now(), so each sample is the mean of a block of BLOCK calls in
a row; the median and the 99th percentile are over those samples. Needs a
display: run under xvfb-run.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading

SAMPLES = int(os.environ.get("SAMPLES", "400"))
BLOCK = int(os.environ.get("BLOCK", "20"))
REPORT_TIMEOUT_S = 180

PAGE_SCRIPT = """
(async () => {
  const handler = window.webkit.messageHandlers.torvane;
  let answered = null;
  window.__torvaneEcho = (text) => answered(text);
  const echo = (text) => new Promise((resolve) => { answered = resolve; handler.postMessage("echo:" + text); });
  const call = () => window.torvane.app.GetAppVersion();
  const block = async (fn) => {
    const start = performance.now();
    for (let i = 0; i < %(block)d; i++) await fn(String(i));
    return (performance.now() - start) / %(block)d;
  };
  // A build without the echo switch never answers it: then only the calls
  // are measured.
  const hasEcho = await Promise.race([echo("?").then(() => true), new Promise((r) => setTimeout(() => r(false), 2000))]);
  const samples = { echo: [], call: [] };
  for (let i = 0; i < 20; i++) { if (hasEcho) await block(echo); await block(call); }
  for (let i = 0; i < %(samples)d; i++) {
    if (hasEcho) samples.echo.push(await block(echo));
    samples.call.push(await block(call));
  }
  handler.postMessage("report:" + JSON.stringify(samples));
})();
"""


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.join(build, "torvanetool")
    with tempfile.TemporaryDirectory() as home:
        script = os.path.join(home, "roundtrip.js")
        with open(script, "w") as f:
            f.write(PAGE_SCRIPT % {"samples": SAMPLES, "block": BLOCK})
        env = dict(os.environ, HOME=home, TORVANE_TEST_SCRIPT=script, TORVANE_TEST_ECHO="1")
        proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        report = None
        # A build that cannot report (one without the benchmark's switch)
        # would otherwise be waited for forever.
        timer = threading.Timer(REPORT_TIMEOUT_S, proc.kill)
        timer.start()
        try:
            # The program's own output may come first; the report is the
            # line that parses as the samples.
            for line in proc.stdout:
                line = line.strip()
                if line.startswith("{") and '"echo"' in line:
                    report = json.loads(line)
                    break
        finally:
            timer.cancel()
            proc.kill()
            proc.wait()
    if report is None:
        print(f"the page did not report its samples within {REPORT_TIMEOUT_S} s")
        return 1
    rows = {"page call (GetAppVersion)": report["call"]}
    if report["echo"]:
        rows["echo through the handler"] = report["echo"]
    print(f"{'path':<28} {'median (ms)':>12} {'p99 (ms)':>10}   ({SAMPLES} samples of {BLOCK} calls)")
    for name, values in rows.items():
        print(f"{name:<28} {quantile(values, 0.5):>12.3f} {quantile(values, 0.99):>10.3f}")
    ours = quantile(report["call"], 0.5)
    if report["echo"]:
        ref = quantile(report["echo"], 0.5)
        print(f"median {ours:.3f} ms (goal <= 0.5 ms), {ours / ref:.2f}x the echo's {ref:.3f} ms")
    else:
        print(f"median {ours:.3f} ms (goal <= 0.5 ms); no echo in this build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
