#!/usr/bin/env bash
# Runs the quillmark tool under Valgrind's memcheck on the test images: every command, on a
# desktop and a console host. Any memory error or leak fails the run.
# Usage: scripts/valgrind-cli.sh [path to quillmark, default build/quillmark]
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${1:-build/quillmark}"
scripts/install-deps.sh valgrind
data=tests/data
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

status=0
check() {
  echo "== quillmark $*"
  local code=0
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect "$tool" "$@" >"$out/stdout" 2>"$out/stderr" || code=$?
  # 1 is an answer (nil or false); anything else, 99 (a memcheck report) in particular, fails.
  if [ "$code" -ne 0 ] && [ "$code" -ne 1 ]; then
    echo "valgrind-cli: exit $code" >&2
    cat "$out/stderr" >&2
    status=1
  fi
}

for host in desktop console; do
  check --host "$host" hash "$data/demoin.png"
  check --host "$host" hash "$data/pngtest.png"
  check --host "$host" gray --mode 2 "$data/demoin.jpg" "$out/grey.png"
  check --host "$host" gray-inplace --mode 3 "$data/pngtest.png" "$out/inplace.png"
  check --host "$host" compare "$data/demoin.png" "$data/demoin.jpg"
  check --host "$host" brightness --mode 1 --threshold 4 "$data/demoin.png" "$data/demoin.jpg"
  check --host "$host" info
done
check --host-version 2012.0 --layout 5 hash "$data/demoin.jpg"
[ "$status" -eq 0 ] && echo "valgrind-cli: clean"
exit "$status"
