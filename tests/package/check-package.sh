#!/usr/bin/env bash
# Opens a plug-in package as the IDE reads it and checks it: exactly the expected folders and
# files, in byte order; each library of the right machine, exporting only REALPluginMain and
# needing only the system's own libraries; the help pages present, in one folder, their links
# resolving inside it.
# Usage: check-package.sh ARCHIVE TARGET...
set -euo pipefail
archive=${1:?usage: check-package.sh ARCHIVE TARGET...}
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check-package: $*" >&2; failures=$((failures + 1)); }

# Target, folder, library, and what the library's headers say.
describe() {
  case "$1" in
    linux-x86-64) echo "Linux x86-64|libQuillmark.so|elf|Advanced Micro Devices X86-64" ;;
    linux-x86) echo "Linux X86|libQuillmark.so|elf|Intel 80386" ;;
    linux-arm64) echo "Linux arm64|libQuillmark.so|elf|AArch64" ;;
    linux-arm) echo "Linux ARM|libQuillmark.so|elf|ARM" ;;
    windows-x86-64) echo "Windows x86-64|Quillmark.dll|pe|pei-x86-64" ;;
    windows-x86) echo "Windows|Quillmark.dll|pe|pei-i386" ;;
    mac-universal) echo "Mac Universal|libQuillmark.dylib|macho|x86_64 arm64" ;;
    *) return 1 ;;
  esac
}

expected=("Quillmark/" "Quillmark/Build Resources/" "Quillmark/IDE Resources/"
          "Quillmark/IDE Resources/Help/")
for target in "$@"; do
  IFS='|' read -r folder library _ _ < <(describe "$target") || { echo "unknown target $target" >&2; exit 2; }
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
  IFS='|' read -r folder library format machine < <(describe "$target")
  file="$work/x/Quillmark/Build Resources/$folder/$library"
  [ -f "$file" ] || continue
  case "$format" in
    elf)
      got=$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')
      [ "$got" = "$machine" ] || fail "$target: machine '$got', expected '$machine'"
      if [ "$target" = linux-arm ]; then
        readelf -h "$file" | grep -q 'hard-float ABI' || fail "$target: not the hard-float ABI"
      fi
      exports=$(readelf --dyn-syms -W "$file" |
                awk '($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' |
                sort -u | tr '\n' ' ')
      needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
               grep -Ev '^(libc\.so\.6|libm\.so\.6|ld-linux.*\.so\.[0-9]+)$' | tr '\n' ' ' || true)
      ;;
    pe)
      got=$(objdump -f "$file" | sed -n 's/.*file format //p')
      [ "$got" = "$machine" ] || fail "$target: format '$got', expected '$machine'"
      objdump -p "$file" >"$work/pe"
      exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 }
                     on { print $NF }' "$work/pe" | sort -u | tr '\n' ' ')
      needed=$(sed -n 's/^\tDLL Name: //p' "$work/pe" |
               grep -Eiv '^(kernel32|msvcrt)\.dll$' | tr '\n' ' ' || true)
      ;;
    macho)
      # Only a Mac has the tools to read a Universal dylib.
      if command -v lipo >/dev/null; then
        got=$(lipo -archs "$file")
        [ "$got" = "$machine" ] || fail "$target: architectures '$got', expected '$machine'"
      fi
      continue
      ;;
  esac
  [ "$exports" = "REALPluginMain " ] || fail "$target: exports '$exports', expected only REALPluginMain"
  [ -z "$needed" ] || fail "$target: needs libraries beyond the system's own: $needed"
done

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
fi

if [ "$failures" -ne 0 ]; then
  echo "check-package: $archive: $failures problem(s)" >&2
  exit 1
fi
echo "check-package: $archive: $# libraries and $(ls "$help" | wc -l) help pages as expected"
