#!/usr/bin/env bash
# Prints what the quillmark tool answers to every command on the test images, one line per
# command: its arguments, exit status, output and the digest of the pictures it wrote; the demo
# last. Run in an empty folder (pictures are written there).
# Usage: scripts/tool-transcript.sh TOOL [EMULATOR...]
set -euo pipefail
data="$(cd "$(dirname "$0")/../tests/data" && pwd)"
tool=("${@:2}" "$(realpath "$1")")

run() {
  local code=0 answer
  answer="$("${tool[@]}" "$@" 2>&1)" || code=$?
  answer="${answer//$'\n'/ | }"  # one line per command
  local digest=""
  if [ -f grey.png ]; then digest="$(sha256sum <grey.png)"; rm -f grey.png; fi
  if [ -d demo ]; then
    digest="$(cd demo && find . -type f | LC_ALL=C sort | xargs sha256sum | sha256sum)"
    rm -rf demo
  fi
  echo "$* -> $code $answer $digest"
}

for host in "--layout 1" "--layout 2" "--host console"; do
  for image in demoin.jpg pngtest.png; do
    # shellcheck disable=SC2086
    run $host hash "$data/$image"
    for mode in 0 1 2 3; do
      # shellcheck disable=SC2086
      run $host gray --mode $mode "$data/$image" grey.png
      cp "$data/$image" "in-place.${image##*.}"
      # shellcheck disable=SC2086
      run $host gray-inplace --mode $mode "in-place.${image##*.}" grey.png
    done
  done
  for threshold in 0 30 3000; do
    # shellcheck disable=SC2086
    run $host compare --threshold $threshold "$data/demoin.png" "$data/demoin.jpg"
  done
  for mode in 0 1 2 3; do
    for threshold in 0 4 100; do
      # shellcheck disable=SC2086
      run $host brightness --mode $mode --threshold $threshold "$data/demoin.png" \
        "$data/demoin.jpg"
    done
  done
done
run demo demo
