#!/usr/bin/env bash
# Runs every command of the quillmark tool on the test images with the tool of each build
# folder (a cross build's under its emulator, from the folder's CMake cache) and fails unless
# each gives the first folder's answers and the same bytes in every picture written.
# Usage: scripts/targets-agree.sh BUILD BUILD...   (for example build build-linux-arm64)
set -euo pipefail
scripts="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

pids=()
for build in "$@"; do
  name="$(basename "$build")"
  tool="$(realpath "$build/quillmark")"
  emulator="$(sed -n 's/^QUILLMARK_EMULATOR:FILEPATH=//p' "$build/CMakeCache.txt")"
  mkdir "$out/$name"
  # shellcheck disable=SC2086
  (cd "$out/$name" && "$scripts/tool-transcript.sh" "$tool" $emulator >"$out/$name.txt") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
# The demo names the library it loaded: its folder is the one difference allowed.
for build in "$@"; do
  sed -i "s|$(realpath "$build")/|BUILD/|g" "$out/$(basename "$build").txt"
done
first="$(basename "$1")"
[ -s "$out/$first.txt" ] || { echo "targets-agree: no answers from $first" >&2; exit 1; }
# Every command answers (exit 0), so that a tool that cannot run fails here and not by agreeing.
if grep -v -e ' -> 0 ' "$out/$first.txt" >&2; then
  echo "targets-agree: commands above failed with $first" >&2
  exit 1
fi
status=0
for build in "${@:2}"; do
  name="$(basename "$build")"
  if diff -u "$out/$first.txt" "$out/$name.txt" >&2; then
    echo "targets-agree: $name gives the answers of $first ($(wc -l <"$out/$first.txt") commands)"
  else
    echo "targets-agree: $name differs from $first" >&2
    status=1
  fi
done
exit $status
