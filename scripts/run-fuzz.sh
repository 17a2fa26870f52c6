#!/usr/bin/env bash
# Runs each fuzz target for FUZZ_SECONDS (default 60) seconds.
set -euo pipefail
build=${1:-build-fuzz}
secs=${FUZZ_SECONDS:-60}
for f in "$build"/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  corpus=$(mktemp -d)
  echo "== $(basename "$f") for ${secs}s"
  "$f" -max_total_time="$secs" -rss_limit_mb=4096 "$corpus"
  rm -rf "$corpus"
done
