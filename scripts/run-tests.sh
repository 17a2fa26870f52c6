#!/usr/bin/env bash
# Runs every suite and ends with one line "N passed, N failed" covering all of them.
# The C++ tests run inside their own D-Bus session with an unlocked keyring and
# under a private X display, so the real Secret Service and real windows are there.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

passed=0
failed=0
add_counts() { passed=$((passed + $1)); failed=$((failed + $2)); }

# --- C++ (CTest) ---
test_home=$(mktemp -d)
HOME=$test_home XDG_DATA_HOME=$test_home/.local/share XDG_CONFIG_HOME=$test_home/.config \
XDG_CACHE_HOME=$test_home/.cache XDG_RUNTIME_DIR=$test_home/run \
  bash scripts/with-session.sh \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 2>&1 | tee "$results/ctest.log"
rm -rf "$test_home"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$results/ctest.log" | tail -n 1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  add_counts $((total - bad)) "$bad"
elif ! grep -q 'No tests were found' "$results/ctest.log"; then
  echo "ctest did not finish"; add_counts 0 1
fi

# --- UI unit tests and end-to-end tests, once the UI exists ---
for suite in unit e2e; do
  script=scripts/ui-tests-$suite.sh
  [ -f "$script" ] || continue
  bash "$script" "$build" "$results/$suite.counts" 2>&1 | tee "$results/$suite.log"
  if [ -s "$results/$suite.counts" ]; then
    read -r p f < "$results/$suite.counts"
    add_counts "$p" "$f"
  else
    echo "UI $suite suite did not report its counts"; add_counts 0 1
  fi
done

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
