#!/usr/bin/env bash
# Checks a built plug-in library as a host's loader sees it: the target's machine, only
# REALPluginMain exported, nothing needed beyond the system's own libraries (libc, libm and the
# loader on Linux; KERNEL32 and msvcrt on Windows; libSystem and CoreGraphics on macOS, with
# what check-macho.py checks besides). The libraries built with the Zig toolchain (macOS,
# Windows arm64) also hold no path of this checkout or of the home folder, and the DLL no link
# time.
# Usage: check-library.sh TARGET LIBRARY
set -euo pipefail
target=${1:?usage: check-library.sh TARGET LIBRARY}
file=${2:?usage: check-library.sh TARGET LIBRARY}
problems=()
# Paths a reproducible build leaves out.
paths=("$(cd "$(dirname "$0")/../.." && pwd)")
[ "${#HOME}" -le 1 ] || paths+=("$HOME")

case "$target" in
  linux-x86-64) format=elf machine="Advanced Micro Devices X86-64" ;;
  linux-x86) format=elf machine="Intel 80386" ;;
  linux-arm64) format=elf machine="AArch64" ;;
  linux-arm) format=elf machine="ARM" ;;
  windows-x86-64) format=pe machine="pei-x86-64" ;;
  windows-x86) format=pe machine="pei-i386" ;;
  windows-arm64) format=pe-arm64 machine="IMAGE_FILE_MACHINE_ARM64" ;;
  mac-universal) format=macho machine="x86_64 arm64" ;;
  mac-x86-64) format=macho machine="x86_64" ;;
  mac-arm64) format=macho machine="arm64" ;;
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
  pe-arm64)
    # Binutils here reads no arm64 PE file: LLVM's reader.
    pe=$(llvm-readobj-14 --file-headers --coff-exports --coff-imports "$file")
    got=$(sed -n 's/^ *Machine: \([A-Z0-9_]*\).*/\1/p' <<<"$pe")
    [ "$got" = "$machine" ] || problems+=("machine '$got', expected '$machine'")
    exports=$(awk '/^Export \{/ { on = 1 } on && /^ *Name:/ { print $2 } /^\}/ { on = 0 }' <<<"$pe" |
              sort -u | tr '\n' ' ')
    needed=$(awk '/^Import \{/ { on = 1 } on && /^ *Name:/ { print $2 } /^\}/ { on = 0 }' <<<"$pe" |
             grep -Eiv '^(kernel32|msvcrt)\.dll$' | tr '\n' ' ' || true)
    stamp=$(sed -n 's/^ *TimeDateStamp: .*(\(0x[0-9A-F]*\))$/\1/p' <<<"$pe" | head -1)
    [ "$stamp" = 0x0 ] || problems+=("link time $stamp in the header")
    ;;
  macho)
    arches=()
    for arch in $machine; do arches+=(--arch "$arch"); done
    python3 "$(dirname "$0")/check-macho.py" "$file" "${arches[@]}" --minimum 11.0 >/dev/null ||
      problems+=("see above")
    exports="REALPluginMain " needed=""
    ;;
esac
case "$format" in
  pe-arm64 | macho)
    for path in "${paths[@]}"; do
      ! grep -qF "$path" "$file" || problems+=("holds the path $path")
    done
    ;;
esac
[ "$exports" = "REALPluginMain " ] || problems+=("exports '$exports', expected only REALPluginMain")
[ -z "$needed" ] || problems+=("needs libraries beyond the system's own: $needed")

if [ ${#problems[@]} -gt 0 ]; then
  for problem in "${problems[@]}"; do echo "check-library: $target $file: $problem" >&2; done
  exit 1
fi
echo "check-library: $target $(basename "$file"): $machine, exports only REALPluginMain, system libraries only"
