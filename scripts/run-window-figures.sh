#!/usr/bin/env bash
# Prints figures of the real window (WebKitGTK under Xvfb with openbox): the
# editor's return from another page, the first-run wizard's drawing cost, the
# getter's answer and the longest frame gap while store changes wait for a
# lock that another process holds, the window's cost at rest while its marks
# pulse; the frame gaps of a 1.1 MB paste into a case and a key's time to its
# frame in a long file against a short one; how often the program lives
# through a long Run after a large case (VELTRIN_REPLY_TRIES starts, 10 unless
# set; a busy machine is where it ended before).
# Usage: scripts/run-window-figures.sh [BUILD [playwright options, e.g. -g wizard]]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
shift $(( $# > 0 ? 1 : 0 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
cd ui && env -u DISPLAY HOME="$work/home" VELTRIN_UI_WINDOW="$build/bin/veltrin-ui-window" VELTRIN_CLIPBOARD_OWNER="$build/bin/veltrin-clipboard-owner" PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 \
  bash ../scripts/with-session.sh npx --no-install playwright test --config bench/playwright.config.ts --output "$work/results" "$@"
