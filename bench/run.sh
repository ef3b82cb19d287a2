#!/usr/bin/env bash
# Runs every benchmark binary; each prints its own table (and ratios where it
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
exit $status
