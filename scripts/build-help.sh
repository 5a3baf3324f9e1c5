#!/usr/bin/env bash
# Turns the help pages docs/*.md into HTML pages in OUTDIR (index.html first among them), as the
# IDE shows them from its Help menu: one folder, links between pages rewritten to .html.
# Usage: build-help.sh OUTDIR
set -euo pipefail
out=${1:?usage: build-help.sh OUTDIR}
root=$(cd "$(dirname "$0")/.." && pwd)
command -v cmark-gfm >/dev/null || { echo "build-help.sh: cmark-gfm is missing (apt-get install cmark-gfm)" >&2; exit 1; }

mkdir -p "$out"
rm -f "$out"/*.html
template="$root/docs/page.html"
for page in "$root"/docs/*.md; do
  name=$(basename "$page" .md)
  title=$(sed -n 's/^# //p' "$page" | head -n 1)
  body=$(cmark-gfm --extension table --to html "$page" |
         sed -E 's/href="([A-Za-z0-9]+)\.md(#[^"]*)?"/href="\1.html\2"/g')
  {
    sed -n '/@BODY@/q; s/@TITLE@/'"$title"'/; p' "$template"
    printf '%s\n' "$body"
    sed -n '/@BODY@/,$p' "$template" | tail -n +2
  } >"$out/$name.html"
done
[ -f "$out/index.html" ] || { echo "build-help.sh: docs/index.md is missing" >&2; exit 1; }
