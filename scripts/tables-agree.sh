#!/usr/bin/env bash
# Runs every command of the quillmark tool on the test images once per kernel table this CPU
# runs (QUILLMARK_KERNELS) and fails unless every table gives the portable table's answers and
# the same bytes in every picture written. Hosts: desktop pictures of both byte orders and GD.
# Usage: scripts/tables-agree.sh TOOL [EMULATOR...]
set -euo pipefail
scripts="$(cd "$(dirname "$0")" && pwd)"
tool=("$(realpath "$1")" "${@:2}")
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

tables="$("${@:2}" "${tool[0]}" info | sed -n 's/^kernels: .*(this CPU runs: \(.*\))$/\1/p')"
[ -n "$tables" ] || { echo "tables-agree: no table list in the tool's info" >&2; exit 1; }

# The tables side by side, each in a folder of its own.
pids=()
for table in $tables; do
  mkdir "$out/$table"
  (cd "$out/$table" &&
    QUILLMARK_KERNELS="$table" "$scripts/tool-transcript.sh" "${tool[@]}" >"$out/$table.txt") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
[ -s "$out/scalar.txt" ] || { echo "tables-agree: no answers from the portable table" >&2; exit 1; }
# Every command answers (exit 0), so that a tool that cannot run fails here and not by agreeing.
if grep -v -e ' -> 0 ' "$out/scalar.txt" >&2; then
  echo "tables-agree: commands above failed with the portable table" >&2
  exit 1
fi
status=0
for table in $tables; do
  [ "$table" = scalar ] && continue
  if diff -u "$out/scalar.txt" "$out/$table.txt" >&2; then
    echo "tables-agree: $table gives the answers of scalar ($(wc -l <"$out/scalar.txt") commands)"
  else
    echo "tables-agree: $table differs from scalar" >&2
    status=1
  fi
done
exit $status
