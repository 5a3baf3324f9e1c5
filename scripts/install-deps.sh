#!/usr/bin/env bash
# Installs the Debian packages the build needs (idempotent). Usage: install-deps.sh [build|bench|fuzz|valgrind|package]...
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libffi-dev libgd-dev
          zlib1g-dev libcli11-dev nlohmann-json3-dev)
for extra in "$@"; do
  case "$extra" in
    build) ;;
    bench) packages+=(libbenchmark-dev libopencv-dev libdeflate-dev) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    valgrind) packages+=(valgrind) ;;
    package) packages+=(cmark-gfm zip unzip binutils) ;;
    *) echo "install-deps.sh: unknown set '$extra'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
