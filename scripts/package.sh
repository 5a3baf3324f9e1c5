#!/usr/bin/env bash
# Writes the plug-in package, a Zip archive laid out as the host's IDE reads it:
#   Quillmark/Build Resources/<platform folder>/<library>   one per target
#   Quillmark/IDE Resources/Help/*.html                     the help pages
# from the libraries already built in build-<target>/ (QUILLMARK_BUILD_PREFIX replaces "build-").
# A target whose library is missing fails the package. The archive is reproducible: entries
# sorted, times from SOURCE_DATE_EPOCH (or the commit's time), fixed permissions, no owner
# fields; libraries stripped of symbols and debug information (what a loader reads stays).
# Usage: package.sh OUT.xojo_plugin TARGET...
set -euo pipefail
out=${1:?usage: package.sh OUT.xojo_plugin TARGET...}
shift
[ $# -gt 0 ] || { echo "package.sh: no targets given" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${QUILLMARK_BUILD_PREFIX:-build-}

# Target, folder in Build Resources, library file.
folder_of() {
  case "$1" in
    linux-x86-64) echo "Linux x86-64" ;;
    linux-x86) echo "Linux X86" ;;
    linux-arm64) echo "Linux arm64" ;;
    linux-arm) echo "Linux ARM" ;;
    windows-x86-64) echo "Windows x86-64" ;;
    windows-x86) echo "Windows" ;;
    windows-arm64) echo "Windows arm64" ;;
    mac-universal) echo "Mac Universal" ;;
    *) return 1 ;;
  esac
}
library_of() {
  case "$1" in
    windows-*) echo Quillmark.dll ;;
    mac-*) echo libQuillmark.dylib ;;
    *) echo libQuillmark.so ;;
  esac
}

missing=()
for target in "$@"; do
  folder_of "$target" >/dev/null || { echo "package.sh: unknown target '$target'" >&2; exit 2; }
  [ -f "$root/$prefix$target/$(library_of "$target")" ] || missing+=("$target")
done
if [ ${#missing[@]} -gt 0 ]; then
  for target in "${missing[@]}"; do
    echo "package.sh: no library for $target: $prefix$target/$(library_of "$target") is missing" \
         "(make plugin TARGET=$target)" >&2
  done
  exit 1
fi

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
stage=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
plugin="$stage/Quillmark"

for target in "$@"; do
  library="$root/$prefix$target/$(library_of "$target")"
  dir="$plugin/Build Resources/$(folder_of "$target")"
  mkdir -p "$dir"
  # The strip tool of the target's own toolchain, as CMake found it. The Zig toolchain's
  # libraries carry no debug information: a strip would only drop the Mac's signature.
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$root/$prefix$target/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$strip" ] && [ "$target" != mac-universal ] && [ "$target" != windows-arm64 ]; then
    # SOURCE_DATE_EPOCH: the time stamp a Windows library's header gets from the strip tool.
    SOURCE_DATE_EPOCH=$epoch "$strip" --strip-all -o "$dir/$(basename "$library")" "$library"
  else
    cp "$library" "$dir/"
  fi
done
"$root/scripts/build-help.sh" "$plugin/IDE Resources/Help"

find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$epoch" {} +

mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
tmp="$out.tmp.$$"
rm -f "$tmp"
# Directories as entries of their own, every entry once, in the byte order of the names as
# stored (a folder's with its slash); -X leaves out owner ids
# and extra time fields; zip writes local times, so the zone is fixed.
(cd "$stage" && find Quillmark \( -type d -printf '%p/\n' \) -o -printf '%p\n' | LC_ALL=C sort |
   TZ=UTC zip -q -X -9 -@ "$tmp")
mv -f "$tmp" "$out"
echo "$out: $(sha256sum "$out" | cut -d' ' -f1)"
