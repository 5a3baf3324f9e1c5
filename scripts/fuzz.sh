#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each for a bounded
# time from its seed corpus: the declaration rewriting once, the pixel paths once on a desktop host
# and once on a console host, the image file decoders once (the plug-in starts once per process, so one host per run).
# Usage: scripts/fuzz.sh [seconds per run, default 60]. New inputs go to build-fuzz/corpus/, the
# repository's corpus is only read; a crash leaves its input in build-fuzz/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-${FUZZ_SECONDS:-60}}"
build=build-fuzz

scripts/install-deps.sh build fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLMARK_FUZZ=ON -DQUILLMARK_TESTS=OFF -DQUILLMARK_SANITIZE=address,undefined \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
fi
cmake --build "$build" --target quillmark_fuzz_declaration quillmark_fuzz_pixels quillmark_fuzz_images

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run() {  # run <target> <corpus name> <label> [env...]
  local target=$1 corpus=$2 label=$3
  shift 3
  local work="$build/corpus/$label"
  mkdir -p "$work"
  echo "== $label: $seconds s"
  env "$@" "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=8192 \
    -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$build/$label-" \
    "$work" "tests/fuzz/corpus/$corpus" 2>&1 | grep -E '^(stat::|#[0-9]+ +DONE|==|SUMMARY|pixel fuzzer|declaration fuzzer|image fuzzer|  host)' || true
  # grep hides the fuzzer's own exit status: a crash leaves an artifact behind.
  if ls "$build/$label-"* >/dev/null 2>&1; then
    echo "fuzz: $label found a failing input: $(ls "$build/$label-"*)" >&2
    return 1
  fi
}

rm -f "$build"/declaration-* "$build"/pixels-desktop-* "$build"/pixels-console-* "$build"/images-*
status=0
run quillmark_fuzz_declaration declaration declaration || status=1
# The emulated host keeps a tombstone of every object it made, so every input "allocates more than
# it frees": LeakSanitizer would scan the heap after each one. References are checked instead.
run quillmark_fuzz_pixels pixels pixels-desktop QUILLMARK_FUZZ_HOST=desktop \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:allocator_may_return_null=1 || status=1
run quillmark_fuzz_pixels pixels pixels-console QUILLMARK_FUZZ_HOST=console \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:allocator_may_return_null=1 || status=1
# Files may declare sizes up to the host's limit with a few bytes: single allocations above
# 256 MiB fail as they would on a machine without the memory, and the file is refused.
run quillmark_fuzz_images images images \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=256 || status=1
exit $status
