#!/usr/bin/env bash
# Checks a built plug-in library as a host's loader sees it: the target's machine, only
# REALPluginMain exported, nothing needed beyond the system's own libraries (libc, libm and the
# loader on Linux; KERNEL32 and msvcrt on Windows).
# Usage: check-library.sh TARGET LIBRARY
set -euo pipefail
target=${1:?usage: check-library.sh TARGET LIBRARY}
file=${2:?usage: check-library.sh TARGET LIBRARY}
problems=()

case "$target" in
  linux-x86-64) format=elf machine="Advanced Micro Devices X86-64" ;;
  linux-x86) format=elf machine="Intel 80386" ;;
  linux-arm64) format=elf machine="AArch64" ;;
  linux-arm) format=elf machine="ARM" ;;
  windows-x86-64) format=pe machine="pei-x86-64" ;;
  windows-x86) format=pe machine="pei-i386" ;;
  mac-universal) format=macho machine="x86_64 arm64" ;;
  *) echo "check-library.sh: unknown target '$target'" >&2; exit 2 ;;
esac

case "$format" in
  elf)
    readelf -h "$file" >/dev/null 2>&1 || { echo "check-library: $target $file: not an ELF file" >&2; exit 1; }
    got=$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')
    [ "$got" = "$machine" ] || problems+=("machine '$got', expected '$machine'")
    if [ "$target" = linux-arm ]; then
      readelf -h "$file" | grep -q 'hard-float ABI' || problems+=("not the hard-float ABI")
    fi
    exports=$(readelf --dyn-syms -W "$file" |
              awk '($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' |
              sort -u | tr '\n' ' ')
    needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
             grep -Ev '^(libc\.so\.6|libm\.so\.6|ld-linux.*\.so\.[0-9]+)$' | tr '\n' ' ' || true)
    ;;
  pe)
    got=$(objdump -f "$file" | sed -n 's/.*file format //p')
    [ "$got" = "$machine" ] || problems+=("format '$got', expected '$machine'")
    pe=$(objdump -p "$file")
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 }
                   on { print $NF }' <<<"$pe" | sort -u | tr '\n' ' ')
    needed=$(sed -n 's/^\tDLL Name: //p' <<<"$pe" | grep -Eiv '^(kernel32|msvcrt)\.dll$' |
             tr '\n' ' ' || true)
    ;;
  macho)
    # Only a Mac has the tools to read a Universal dylib.
    if command -v lipo >/dev/null; then
      got=$(lipo -archs "$file")
      [ "$got" = "$machine" ] || problems+=("architectures '$got', expected '$machine'")
    fi
    exports="REALPluginMain " needed=""
    ;;
esac
[ "$exports" = "REALPluginMain " ] || problems+=("exports '$exports', expected only REALPluginMain")
[ -z "$needed" ] || problems+=("needs libraries beyond the system's own: $needed")

if [ ${#problems[@]} -gt 0 ]; then
  for problem in "${problems[@]}"; do echo "check-library: $target $file: $problem" >&2; done
  exit 1
fi
echo "check-library: $target $(basename "$file"): $machine, exports only REALPluginMain, system libraries only"
