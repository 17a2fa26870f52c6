#!/usr/bin/env bash
# Runs the web UI's end-to-end tests in headless Chromium against the test front
# end of BUILD; each test starts its own front end with a temporary home folder.
# Writes "passed failed" into COUNTS_FILE.
# Usage: scripts/ui-tests-e2e.sh BUILD COUNTS_FILE
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
counts=${2:?counts file}
build=$(cd "$build" && pwd)
frontend=$build/bin/veltrin-test-frontend
if [ ! -x "$frontend" ]; then
  echo "no test front end at $frontend"
  echo "0 1" > "$counts"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$work/report.json
mkdir -p "$work/home"

# The real-window tests drive a test build of the program through WebKitWebDriver
# under the private X display (with openbox) that with-session.sh starts.
window_env=()
if [ -x "$build/bin/veltrin-ui-window" ] && [ -x "$build/bin/veltrin-drag-source" ] && [ -x "$build/bin/veltrin-clipboard-owner" ]; then
  window_env=(VELTRIN_UI_WINDOW="$build/bin/veltrin-ui-window" VELTRIN_DRAG_SOURCE="$build/bin/veltrin-drag-source"
    VELTRIN_CLIPBOARD_OWNER="$build/bin/veltrin-clipboard-owner")
fi

# The browser gets its own home too, so nothing of the user's profile is read or written.
(cd ui && env -u DISPLAY HOME="$work/home" VELTRIN_TEST_FRONTEND="$frontend" VELTRIN_E2E_REPORT="$report" \
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 "${window_env[@]}" \
  bash ../scripts/with-session.sh npx --no-install playwright test --output "$work/results")
status=$?

if [ -s "$report" ]; then
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const s = r.stats || {};
    const failed = (s.unexpected || 0) + (s.flaky || 0) + ((r.errors || []).length > 0 && !s.expected ? 1 : 0);
    console.log(`${s.expected || 0} ${failed}`);
  ' "$report" > "$counts"
else
  echo "0 1" > "$counts"
fi
# Keep the theme pictures where a person can look at them.
mkdir -p "$build/ui-e2e"
find "$work/results" -name '*.png' -exec cp {} "$build/ui-e2e/" \; 2>/dev/null
read -r passed failed < "$counts"
echo "UI end-to-end tests: $passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
