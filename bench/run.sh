#!/usr/bin/env bash
# Runs every benchmark; each prints its own table (and ratios where it
# compares against a reference in the same run).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
status=0
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || status=1
done
if [ -x "$build/webkit_minimal" ]; then
  echo "=== desktop window start-up and memory"
  xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/startup_memory.py "$build" || status=1
fi
if [ -x "$build/torvanetool" ]; then
  echo "=== desktop window bridge round trip"
  xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/desktop_roundtrip.py "$build" || status=1
fi
exit $status
