#!/usr/bin/env bash
# Runs every benchmark binary that the build made.
set -euo pipefail
build=${1:-build-bench}
found=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" -eq 1 ] || echo "no benchmarks built"
