#!/usr/bin/env bash
# Starts the desktop program from the build tree.
set -euo pipefail
build=${1:-build}
exec "$build/bin/app"
