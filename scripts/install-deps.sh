#!/usr/bin/env bash
# Installs the Debian packages the build needs (idempotent). Usage: install-deps.sh [SET]...
#   build (the default)   the native build: plug-in, emulated host, tool, tests
#   plugin                the native plug-in alone (make plugin)
#   linux-arm64, linux-arm, linux-x86
#                         a cross build of everything: Debian's cross compiler, qemu-user, and
#                         the target's multiarch libraries (its architecture is added to dpkg)
#   plugin-linux-arm64, plugin-linux-arm, plugin-linux-x86
#                         the cross compiler alone
#   cross                 all three Linux cross targets
#   windows-x86-64, windows-x86
#                         a Windows build of the plug-in, the emulated host and the tests:
#                         Debian's mingw-w64 compiler, wine to run them, GoogleTest's sources
#   plugin-windows-x86-64, plugin-windows-x86
#                         the mingw-w64 compiler alone
#   bench, fuzz, valgrind the extra tools of those make targets
#   bench-linux-arm64, bench-linux-arm, bench-linux-x86
#                         the benchmark's libraries for a cross target (make bench TARGET=...)
#   package               the package writer's tools (help pages, zip)
#   zig, mac-arm64, mac-x86-64, windows-arm64 (and their plugin- sets), plugin-mac-universal,
#   plugin-zig-linux-arm64, plugin-zig-linux-x86-64
#                         the targets Debian has no compiler for, and the Linux builds made with
#                         the same compiler: npm, then the Zig toolchain pinned in tools/zig/
#                         (npm ci there), LLVM's lld and tools for Mach-O, and Python
set -euo pipefail
if ! command -v dpkg-query >/dev/null; then
  echo "install-deps.sh: not a Debian system; install the tools yourself (cmake, ninja, cmark-gfm)" >&2
  exit 0
fi

tools=(cmake ninja-build make)
headers=(libcli11-dev nlohmann-json3-dev)
libraries=(pkg-config libgtest-dev libgmock-dev libffi-dev libgd-dev libpng-dev libjpeg-dev
           libwebp-dev zlib1g-dev)

packages=()
architectures=()
zig=no

# Debian's name of the cross compiler and the multiarch architecture of a target.
cross_target() {
  local target=$1 with_libraries=$2 compiler arch qemu
  case "$target" in
    linux-arm64) compiler=g++-aarch64-linux-gnu arch=arm64 ;;
    linux-arm) compiler=g++-arm-linux-gnueabihf arch=armhf ;;
    linux-x86) compiler=g++-i686-linux-gnu arch=i386 ;;
    *) echo "install-deps.sh: unknown target '$target'" >&2; exit 2 ;;
  esac
  packages+=("${tools[@]}" "$compiler")
  if [ "$with_libraries" = bench ]; then
    architectures+=("$arch")
    for library in libbenchmark-dev libopencv-core-dev libopencv-imgproc-dev libdeflate-dev; do
      packages+=("$library:$arch")
    done
  elif [ "$with_libraries" = yes ]; then
    architectures+=("$arch")
    packages+=(qemu-user "${headers[@]}")
    for library in "${libraries[@]}"; do packages+=("$library:$arch"); done
  fi
}

# Debian's mingw-w64 compiler of a Windows target, and with the tests wine to run them.
windows_target() {
  local target=$1 with_tests=$2
  case "$target" in
    windows-x86-64) packages+=("${tools[@]}" g++-mingw-w64-x86-64-posix) ;;
    windows-x86) packages+=("${tools[@]}" g++-mingw-w64-i686-posix) ;;
    *) echo "install-deps.sh: unknown target '$target'" >&2; exit 2 ;;
  esac
  if [ "$with_tests" = yes ]; then
    packages+=(googletest libz-mingw-w64-dev wine wine64)
    if [ "$target" = windows-x86 ]; then
      architectures+=(i386)
      packages+=(wine32:i386)
    fi
  fi
}

[ $# -eq 0 ] && set -- build
for set in "$@"; do
  case "$set" in
    build | linux-x86-64) packages+=("${tools[@]}" g++ "${headers[@]}" "${libraries[@]}") ;;
    plugin | plugin-linux-x86-64) packages+=("${tools[@]}" g++) ;;
    linux-arm64 | linux-arm | linux-x86) cross_target "$set" yes ;;
    plugin-linux-*) cross_target "${set#plugin-}" no ;;
    bench-linux-*) cross_target "${set#bench-}" bench ;;
    windows-x86-64 | windows-x86) windows_target "$set" yes ;;
    zig | mac-* | windows-arm64 | plugin-mac-* | plugin-windows-arm64 | plugin-zig-linux-*)
      packages+=("${tools[@]}" llvm-14 lld-14 python3)
      command -v npm >/dev/null || packages+=(npm)  # any npm will do, Debian's or another
      zig=yes ;;
    plugin-windows-*) windows_target "${set#plugin-}" no ;;
    cross) for t in linux-arm64 linux-arm linux-x86; do cross_target "$t" yes; done ;;
    bench) packages+=(libbenchmark-dev libopencv-dev libdeflate-dev) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    valgrind) packages+=(valgrind) ;;
    package) packages+=(cmark-gfm zip unzip binutils) ;;
    *) echo "install-deps.sh: unknown set '$set'" >&2; exit 2 ;;
  esac
done

missing_architectures=()
for a in "${architectures[@]}"; do
  [ "$a" = "$(dpkg --print-architecture)" ] && continue
  dpkg --print-foreign-architectures | grep -qx "$a" || missing_architectures+=("$a")
done
missing=()
for p in "${packages[@]}"; do
  case " ${missing[*]} " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The Zig toolchain: npm ci checks the download against the lock file's integrity; done again
# only when the lock file changed.
install_zig() {
  local dir
  dir="$(cd "$(dirname "$0")/../tools/zig" && pwd)"
  cmp -s "$dir/package-lock.json" "$dir/node_modules/.quillmark-installed" && return 0
  echo "Installing the Zig toolchain of tools/zig (npm ci)"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) || exit 1
  cp "$dir/package-lock.json" "$dir/node_modules/.quillmark-installed"
}

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_architectures[@]} -eq 0 ]; then
  [ $zig = no ] || install_zig
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  for a in "${missing_architectures[@]}"; do
    echo "Missing Debian architecture: $a (sudo dpkg --add-architecture $a)" >&2
  done
  [ ${#missing[@]} -gt 0 ] && echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
for a in "${missing_architectures[@]}"; do
  echo "Adding architecture: $a"
  dpkg --add-architecture "$a"
done
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
[ $zig = no ] || install_zig
