#!/usr/bin/env bash
# Runs every command of the quillmark tool on the test images once per kernel table this CPU
# runs (QUILLMARK_KERNELS) and fails unless every table gives the portable table's answers and
# the same bytes in every picture written. Hosts: desktop pictures of both byte orders and GD.
# Usage: scripts/tables-agree.sh TOOL [EMULATOR...]
set -euo pipefail
data="$(cd "$(dirname "$0")/../tests/data" && pwd)"
tool=("${@:2}" "$(realpath "$1")")
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

tables="$("${tool[@]}" info | sed -n 's/^kernels: .*(this CPU runs: \(.*\))$/\1/p')"
[ -n "$tables" ] || { echo "tables-agree: no table list in the tool's info" >&2; exit 1; }

# One line per command: its exit status, its output, and the digest of any picture written.
run() {
  local code=0 answer
  answer="$("${tool[@]}" "$@" 2>&1)" || code=$?
  local digest=""
  if [ -f grey.png ]; then digest="$(sha256sum <grey.png)"; rm -f grey.png; fi
  echo "$* -> $code $answer $digest"
}

transcript() {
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
}

# The tables side by side, each in a folder of its own.
for table in $tables; do
  mkdir "$out/$table"
  (cd "$out/$table" && QUILLMARK_KERNELS="$table" transcript >"$out/$table.txt") &
done
wait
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
