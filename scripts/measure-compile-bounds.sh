#!/usr/bin/env bash
# Figures for the compile bounds: the time the test front end takes to answer
# run_code of three hostile compiles (a compiler output without end, a
# compile that grows in memory without end, and a source that includes itself
# without end), the front end's own peak memory meanwhile, and the files each
# compile left in the temporary directory besides the judge's work files.
# Usage: measure-compile-bounds.sh [folder with veltrin-test-frontend and
# veltrin_launcher] [seconds to give each case]
set -euo pipefail
bin=${1:-build/bin}
patience=${2:-120}
work=$(mktemp -d)
frontend_pid=
cleanup() {
  [ -z "$frontend_pid" ] || stop_frontend
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/output_bomb.cpp" <<'EOF'
template <class T> struct P { typename T::type t; P<T*> operator->(); };
int main() { P<int> p; p->x; }
EOF
python3 - "$work/memory_bomb.cpp" <<'EOF'
import sys
lines = ['#define A0 x += 1;']
for level in range(1, 5):
    lines.append(f'#define A{level} ' + ' '.join([f'A{level - 1}'] * 50))
lines.append('int main() { int x = 0; ' + ' '.join(['A4'] * 50) + ' return x; }')
open(sys.argv[1], 'w').write('\n'.join(lines) + '\n')
EOF

# Twice per level, 40 levels down.
printf '%s\n' '#if __INCLUDE_LEVEL__ < 40' '#include __FILE__' '#include __FILE__' '#endif' \
  '#if __INCLUDE_LEVEL__ == 0' 'int main() {}' '#endif' > "$work/self_including.cpp"

mkdir -p "$work/home" "$work/tmp"
# A fresh front end for each case: a compile still running from a case that
# got no answer would weigh on the next.
start_frontend() {
  HOME=$work/home TMPDIR=$work/tmp XDG_DATA_HOME=$work/home/.local/share \
    "$bin/veltrin-test-frontend" --port 0 > "$work/out" 2> "$work/err" &
  frontend_pid=$!
  for _ in $(seq 200); do
    grep -q 'listening on' "$work/out" 2>/dev/null && break
    sleep 0.05
  done
  url=$(sed -n 's/^listening on //p' "$work/out" | head -n 1)
  [ -n "$url" ] || { echo "the front end did not start"; cat "$work/err"; exit 1; }
}
stop_frontend() {
  kill -TERM "$frontend_pid" 2>/dev/null || true
  wait "$frontend_pid" 2>/dev/null || true
  frontend_pid=
}

kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$frontend_pid/status"; }
for case in ${CASES:-output_bomb memory_bomb self_including}; do
  start_frontend
  echo "front end: $bin, peak at start $(kib VmHWM) KiB"
  python3 -c 'import json, sys; print(json.dumps({"sourceCode": open(sys.argv[1]).read(), "testcases": []}))' \
    "$work/$case.cpp" > "$work/$case.json"
  start=$(date +%s.%N)
  if curl -s --max-time "$patience" -H 'Content-Type: application/json' --data-binary "@$work/$case.json" \
      "$url/ipc/run_code" > "$work/$case.reply"; then
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    verdict=$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(r["overallVerdict"], "|", r["compilerOutput"].strip().splitlines()[-1][:100])' "$work/$case.reply" 2>/dev/null || head -c 200 "$work/$case.reply")
    printf '%s: answered in %.1f s: %s\n' "$case" "$seconds" "$verdict"
  else
    printf '%s: no answer within %s s\n' "$case" "$patience"
  fi
  echo "  front end now $(kib VmRSS) KiB, peak $(kib VmHWM) KiB"
  echo "  left: $(find "$work/tmp" -type f ! -path '*/mird_ide_runner/*' -printf '%P (%s bytes) ' | head -c 400)"
  stop_frontend
  rm -rf "${work:?}/tmp/"*
done
