#!/usr/bin/env bash
# Runs the quillmark tool under Valgrind's memcheck on the test images: every command, on a
# desktop and a console host, several files at once, folders, difference pictures, every output
# format, and the bad inputs the tool refuses. Any memory error or leak fails the run.
# Usage: scripts/valgrind-cli.sh [path to quillmark, default build/quillmark]
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${1:-build/quillmark}"
scripts/install-deps.sh valgrind
data=tests/data
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

status=0
# check EXPECTED... -- ARGUMENTS: the run must end with one of the expected exit statuses.
check() {
  local expected=()
  while [ "$1" != "--" ]; do expected+=("$1"); shift; done
  shift
  echo "== quillmark $*"
  local code=0
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect "$tool" "$@" >"$out/stdout" 2>"$out/stderr" || code=$?
  # 99 is a memcheck report.
  local e
  for e in "${expected[@]}"; do [ "$code" -eq "$e" ] && return 0; done
  echo "valgrind-cli: exit $code, expected ${expected[*]}" >&2
  cat "$out/stderr" >&2
  status=1
}
# 1 is an answer (nil, false, or pictures that cannot be compared); 2 is refused input.
run() { check 0 1 -- "$@"; }
refused() { check 2 -- "$@"; }

for host in desktop console; do
  run --host "$host" hash "$data/demoin.png"
  run --host "$host" hash "$data/pngtest.png"
  run --host "$host" gray --mode 2 "$data/demoin.jpg" "$out/grey.png"
  run --host "$host" gray-inplace --mode 3 "$data/pngtest.png" "$out/inplace.png"
  run --host "$host" compare "$data/demoin.png" "$data/demoin.jpg" --diff "$out/diff.png"
  run --host "$host" brightness --mode 1 --threshold 4 "$data/demoin.png" "$data/demoin.jpg" \
    --diff "$out/diff.png"
  run --host "$host" info
done
run --host-version 2012.0 --layout 5 hash "$data/demoin.jpg"

# Many files on several threads, folders, every output format.
run --jobs 3 --json hash "$data/demoin.png" "$data/pngtest.png" "$data/demoin.jpg"
mkdir -p "$out/a/sub" "$out/b/sub"
cp "$data/demoin.png" "$out/a/sub/x.png"
cp "$data/pngtest.png" "$out/a/only.png"
"$tool" gray "$data/demoin.png" "$out/b/sub/x.png" >/dev/null
run --jobs 2 compare "$out/a" "$out/b" --diff "$out/diffs" --fail-above 0.5
for extension in jpg webp bmp gif; do
  run gray "$data/demoin.png" "$out/grey.$extension"
  run hash "$out/grey.$extension"
done
run compare "$data/demoin.png" "$data/pngtest.png"

# Bad input: cut, corrupt, too large, not a file.
for file in demoin.png demoin.jpg; do
  head -c "$(($(stat -c %s "$data/$file") / 2))" "$data/$file" >"$out/cut-$file"
  refused hash "$out/cut-$file"
done
head -c 400 "$out/grey.gif" >"$out/cut.gif"
refused hash "$out/cut.gif"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x9c\x40\0\0\x9c\x40\x08\x06\0\0\0\x51\x0c\x0e\x05' \
  >"$out/huge.png"
refused hash "$out/huge.png"
printf 'not a picture' >"$out/text.png"
refused hash "$out/text.png"
refused hash /dev/zero
refused gray "$data/demoin.png" "$out/grey.tiff"

[ "$status" -eq 0 ] && echo "valgrind-cli: clean"
exit "$status"
