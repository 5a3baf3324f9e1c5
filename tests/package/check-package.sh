#!/usr/bin/env bash
# Opens a plug-in package as the IDE reads it and checks it: exactly the expected folders and
# files, in byte order; each library as check-library.sh wants it (the right machine, only
# REALPluginMain exported, only the system's own libraries needed); the help pages present, in
# one folder, their links resolving inside it; the library of this machine loaded and called.
# Usage: check-package.sh ARCHIVE TARGET...
set -euo pipefail
archive=${1:?usage: check-package.sh ARCHIVE TARGET...}
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check-package: $*" >&2; failures=$((failures + 1)); }

# Target, folder, library.
describe() {
  case "$1" in
    linux-x86-64) echo "Linux x86-64|libQuillmark.so" ;;
    linux-x86) echo "Linux X86|libQuillmark.so" ;;
    linux-arm64) echo "Linux arm64|libQuillmark.so" ;;
    linux-arm) echo "Linux ARM|libQuillmark.so" ;;
    windows-x86-64) echo "Windows x86-64|Quillmark.dll" ;;
    windows-x86) echo "Windows|Quillmark.dll" ;;
    windows-arm64) echo "Windows arm64|Quillmark.dll" ;;
    mac-universal) echo "Mac Universal|libQuillmark.dylib" ;;
    *) return 1 ;;
  esac
}

expected=("Quillmark/" "Quillmark/Build Resources/" "Quillmark/IDE Resources/"
          "Quillmark/IDE Resources/Help/")
for target in "$@"; do
  IFS='|' read -r folder library < <(describe "$target") || { echo "unknown target $target" >&2; exit 2; }
  expected+=("Quillmark/Build Resources/$folder/" "Quillmark/Build Resources/$folder/$library")
done
for page in "$root"/docs/*.md; do
  expected+=("Quillmark/IDE Resources/Help/$(basename "$page" .md).html")
done

unzip -Z1 "$archive" >"$work/entries"
LC_ALL=C sort "$work/entries" >"$work/sorted"
cmp -s "$work/entries" "$work/sorted" || fail "entries are not in byte order"
printf '%s\n' "${expected[@]}" | LC_ALL=C sort >"$work/expected"
if ! diff -u "$work/expected" "$work/sorted" >"$work/diff"; then
  fail "entries differ from the expected layout:"; sed 's/^/  /' "$work/diff" >&2
fi

unzip -q "$archive" -d "$work/x"

for target in "$@"; do
  IFS='|' read -r folder library < <(describe "$target")
  file="$work/x/Quillmark/Build Resources/$folder/$library"
  [ -f "$file" ] || continue
  "$root/tests/package/check-library.sh" "$target" "$file" >/dev/null || fail "$target: see above"
done

# The packed library of this machine, loaded as a host loads it: through the quillmark tool of
# the native build (make package builds it first).
native="$work/x/Quillmark/Build Resources/Linux x86-64/libQuillmark.so"
if [ -f "$native" ] && [ "$(uname -m)" = x86_64 ] && [ ! -x "$root/build/quillmark" ]; then
  fail "no build/quillmark to load the packed Linux x86-64 library with (make package builds it)"
elif [ -f "$native" ] && [ "$(uname -m)" = x86_64 ]; then
  methods=$("$root/build/quillmark" --plugin "$native" info | grep -c 'ZRV(extends ref as Picture' || true)
  [ "$methods" = 5 ] || fail "the packed Linux x86-64 library registered $methods methods, not 5"
  loaded=$("$root/build/quillmark" --plugin "$native" hash "$root/tests/data/demoin.png" || true)
  built=$("$root/build/quillmark" hash "$root/tests/data/demoin.png")
  [ "$loaded" = "$built" ] || fail "the packed Linux x86-64 library hashes '$loaded', the build '$built'"
fi

help="$work/x/Quillmark/IDE Resources/Help"
[ -f "$help/index.html" ] || fail "no IDE Resources/Help/index.html"
if [ -d "$help" ]; then
  [ -z "$(find "$help" -mindepth 1 -type d)" ] || fail "Help has subfolders, which the IDE does not read"
  for page in "$help"/*.html; do
    grep -o 'href="[^"#]*' "$page" | sed 's/^href="//' | while read -r link; do
      case "$link" in http:* | https:* | mailto:*) continue ;; esac
      [ -f "$help/$link" ] || echo "$(basename "$page") links to missing $link"
    done
  done >"$work/links"
  [ ! -s "$work/links" ] || { fail "broken help links:"; sed 's/^/  /' "$work/links" >&2; }
  # Code lines fit the page's width (46em, in a window of 1000 pixels) without scrolling.
  for page in "$help"/*.html; do
    awk -v page="$(basename "$page")" '/<pre/ { on = 1 }
      on { line = $0; gsub(/<[^>]*>/, "", line); gsub(/&[a-z]+;|&#[0-9]+;/, "x", line)
           if (length(line) > 80) print page ": a code line of " length(line) " characters: " line }
      /<\/pre>/ { on = 0 }' "$page"
  done >"$work/wide"
  [ ! -s "$work/wide" ] || { fail "code lines wider than the page:"; sed 's/^/  /' "$work/wide" >&2; }
fi

if [ "$failures" -ne 0 ]; then
  echo "check-package: $archive: $failures problem(s)" >&2
  exit 1
fi
echo "check-package: $archive: $# libraries and $(ls "$help" | wc -l) help pages as expected"
