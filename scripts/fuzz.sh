#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each for a bounded
# time from its seed corpus (the image decoders' also from the tests' hostile files, made here):
# the declaration rewriting once, the pixel paths once on a desktop host and once on a console
# host, the image file decoders once (the plug-in starts once per process, so one host per run).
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
cmake --build "$build" --target quillmark_fuzz_declaration quillmark_fuzz_pixels quillmark_fuzz_images \
  quillmark_fuzz_seeds
# The hostile files of the tests (decompression bombs, data that stops short) seed the image
# fuzzer; they are made here, not stored.
mkdir -p "$build/seeds/images"
ASAN_OPTIONS=detect_leaks=0 "$build/quillmark_fuzz_seeds" "$build/seeds/images"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run() {  # run <target> <corpus name> <label> <max input bytes> [env...]
  local target=$1 corpus=$2 label=$3 max_len=$4
  shift 4
  local work="$build/corpus/$label"
  local seeds=()
  [ -d "$build/seeds/$corpus" ] && seeds=("$build/seeds/$corpus")
  mkdir -p "$work"
  echo "== $label: $seconds s"
  # libFuzzer writes a tab after the run count.
  env "$@" "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -max_len="$max_len" \
    -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$build/$label-" \
    "$work" "tests/fuzz/corpus/$corpus" "${seeds[@]}" 2>&1 |
    grep -E '^(stat::|#[0-9]+[[:space:]]+DONE|==|SUMMARY|pixel fuzzer|declaration fuzzer|image fuzzer|  host)' || true
  # grep hides the fuzzer's own exit status: a crash leaves an artifact behind.
  if ls "$build/$label-"* >/dev/null 2>&1; then
    echo "fuzz: $label found a failing input: $(ls "$build/$label-"*)" >&2
    return 1
  fi
}

rm -f "$build"/declaration-* "$build"/pixels-desktop-* "$build"/pixels-console-* "$build"/images-*
status=0
run quillmark_fuzz_declaration declaration declaration 8192 || status=1
# The emulated host keeps a tombstone of every object it made, so every input "allocates more than
# it frees": LeakSanitizer would scan the heap after each one. References are checked instead.
run quillmark_fuzz_pixels pixels pixels-desktop 8192 QUILLMARK_FUZZ_HOST=desktop \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:allocator_may_return_null=1 || status=1
run quillmark_fuzz_pixels pixels pixels-console 8192 QUILLMARK_FUZZ_HOST=console \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:allocator_may_return_null=1 || status=1
# Inputs up to 256 KiB, pictures up to the tool's own limit (8192 x 8192, 256 MiB of pixels;
# libwebp's lossless decoder takes a little more in one piece). A single allocation above 320 MiB
# fails as it would on a machine without the memory, and the file is refused.
run quillmark_fuzz_images images images 262144 \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=320 || status=1
exit $status
