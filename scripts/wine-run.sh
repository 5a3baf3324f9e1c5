#!/usr/bin/env bash
# Runs a Windows program of a build under wine, with no display, in a wine prefix of the build
# folder's own (made on first use), so that nothing of the user's ~/.wine is read or changed.
# Usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]   (the build's cross-compiling emulator)
set -euo pipefail
program=${1:?usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]}
build=$(cd "$(dirname "$program")" && pwd)
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ -f "$build/CMakeCache.txt" ] || build=$(cd "$(dirname "$program")" && pwd)

export WINEPREFIX=${QUILLMARK_WINEPREFIX:-$build/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One process at a time makes the prefix; the others wait for it.
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1; wineserver --wait; }
  flock -u 9
fi
exec wine "$@"
