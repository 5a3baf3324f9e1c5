# The user's door: `make demo` runs the quillmark tool's demo, `make test` the test suite.
# TARGET=linux-arm64|linux-arm|linux-x86|... builds with cmake/toolchains/$(TARGET).cmake into
# build-$(TARGET)/ and runs what it built under the target's emulator; without TARGET the
# build machine's own build goes to build/.
TARGET     ?=
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(TARGET),)
BUILD      ?= build
DEPS       := build
else
BUILD      ?= build-$(TARGET)
DEPS       := $(TARGET)
CMAKE_ARGS += -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$(TARGET).cmake
endif

.PHONY: all deps build plugin demo test test-sanitize bench bench-tables fuzz format clean package package-reproducible help mac-universal

all: build

deps:
	@scripts/install-deps.sh $(DEPS)

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DQUILLMARK_PLUGIN_ONLY=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The plug-in alone: needs nothing but the compiler.
plugin:
	@scripts/install-deps.sh plugin$(if $(TARGET),-$(TARGET))
	cmake -S . -B $(BUILD) -G Ninja -DQUILLMARK_PLUGIN_ONLY=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target Quillmark

# macOS: one Universal library for both CPUs, joined by LLVM's lipo from a build for each (each
# CPU's kernels need their own compiler flags), then checked; into $(PREFIX)mac-universal/.
PREFIX ?= build-
mac-universal:
	@scripts/install-deps.sh plugin-mac-universal
	$(MAKE) --no-print-directory plugin TARGET=mac-x86-64 BUILD=$(PREFIX)mac-x86-64 JOBS=$(JOBS)
	$(MAKE) --no-print-directory plugin TARGET=mac-arm64 BUILD=$(PREFIX)mac-arm64 JOBS=$(JOBS)
	mkdir -p $(PREFIX)mac-universal
	llvm-lipo-14 -create -output $(PREFIX)mac-universal/libQuillmark.dylib \
	  $(PREFIX)mac-x86-64/libQuillmark.dylib $(PREFIX)mac-arm64/libQuillmark.dylib
	tests/package/check-library.sh mac-universal $(PREFIX)mac-universal/libQuillmark.dylib

# The plug-in package build/Quillmark.xojo_plugin: every target, the help pages, then the
# archive opened again and checked, the Linux x86-64 library loaded by the native tool (built
# first). A target that does not build fails it. Built on Linux x86-64 (the Zig toolchain of
# the Mac and Windows arm64 libraries is that one's).
PACKAGE_TARGETS ?= linux-x86-64 linux-x86 linux-arm64 linux-arm windows-x86-64 windows-x86 \
                   windows-arm64 mac-universal
package:
	@scripts/install-deps.sh build package
	cmake -S . -B build -G Ninja -DQUILLMARK_PLUGIN_ONLY=OFF
	cmake --build build -j $(JOBS) --target quillmark
	@for t in $(PACKAGE_TARGETS); do \
	  if [ $$t = mac-universal ]; then $(MAKE) --no-print-directory mac-universal JOBS=$(JOBS) || exit 1; \
	  else $(MAKE) --no-print-directory plugin TARGET=$$t BUILD=build-$$t JOBS=$(JOBS) || exit 1; fi; \
	done
	scripts/package.sh build/Quillmark.xojo_plugin $(PACKAGE_TARGETS)
	tests/package/check-package.sh build/Quillmark.xojo_plugin $(PACKAGE_TARGETS)

# The package built a second time from nothing, in other folders: it must have the same bytes.
package-reproducible: package
	rm -rf build-again-*
	@for t in $(PACKAGE_TARGETS); do \
	  if [ $$t = mac-universal ]; then \
	    $(MAKE) --no-print-directory mac-universal PREFIX=build-again- JOBS=$(JOBS) || exit 1; \
	  else $(MAKE) --no-print-directory plugin TARGET=$$t BUILD=build-again-$$t JOBS=$(JOBS) || exit 1; fi; \
	done
	QUILLMARK_BUILD_PREFIX=build-again- scripts/package.sh build/Quillmark-again.xojo_plugin \
	  $(PACKAGE_TARGETS)
	cmp build/Quillmark.xojo_plugin build/Quillmark-again.xojo_plugin
	@echo "build/Quillmark.xojo_plugin: the same bytes from a second build"

# The help pages alone, as the package holds them.
help:
	@scripts/install-deps.sh package
	scripts/build-help.sh $(BUILD)/help

demo: build
	$$(sed -n 's/^QUILLMARK_EMULATOR:FILEPATH=//p' $(BUILD)/CMakeCache.txt) $(BUILD)/quillmark demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DQUILLMARK_SANITIZE=address,undefined
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Under TARGET=..., built for the target and run through its emulator: a check that it runs,
# no measure of speed. bench-tables runs the same rows once per kernel table this CPU runs,
# each forced through QUILLMARK_KERNELS, and puts the tables side by side.
bench-tables:
	@$(MAKE) --no-print-directory bench BENCH_ARGS='--qm-tables=all $(BENCH_ARGS)'

bench:
	@scripts/install-deps.sh $(DEPS) bench$(if $(TARGET),-$(TARGET))
	cmake -S . -B $(BUILD) -G Ninja -DQUILLMARK_BENCH=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target quillmark-bench
	$$(sed -n 's/^QUILLMARK_EMULATOR:FILEPATH=//p' $(BUILD)/CMakeCache.txt) $(BUILD)/quillmark-bench \
	  $(BENCH_ARGS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-sanitize

# The libFuzzer targets (clang), each run FUZZ_SECONDS from its seed corpus.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/fuzz.sh $(FUZZ_SECONDS)

.PHONY: test-tsan valgrind test-kernels count-instructions test-zig-linux

# The method tests once for every kernel table this CPU runs.
METHOD_TESTS ?= ^(HostLayouts/)?Method(Hash|GrayScale|Compare)
# Under TARGET=..., the tool runs through the target's emulator.
test-kernels: build
	@emulator="$$(sed -n 's/^QUILLMARK_EMULATOR:FILEPATH=//p' $(BUILD)/CMakeCache.txt)"; \
	for k in $$($$emulator $(BUILD)/quillmark --json info | python3 -c \
	    'import json, sys; print(*json.load(sys.stdin)["kernels_runnable"])'); do \
	  echo "== QUILLMARK_KERNELS=$$k"; \
	  QUILLMARK_KERNELS=$$k $$emulator $(BUILD)/quillmark info | grep -qx "kernels:      $$k .*" || exit 1; \
	  QUILLMARK_KERNELS=$$k ctest --test-dir $(BUILD) -R '$(METHOD_TESTS)' -j $(JOBS) \
	    --output-on-failure || exit 1; \
	done

# The whole suite, the thread tests among it, under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DQUILLMARK_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

# The plug-in built for Linux by the Zig toolchain of the Mac slices, with their flags (each CPU's
# in ZIG_LINUX), loaded into the emulated host of the GCC build of the same CPU: the method tests
# once for every table that CPU runs, then every command of the tool against the native tool's.
ZIG_LINUX ?= linux-x86-64 linux-arm64
test-zig-linux: build
	@for t in $(ZIG_LINUX); do \
	  gcc=$$([ $$t = linux-x86-64 ] && echo build || echo build-$$t); \
	  $(MAKE) --no-print-directory build $$([ $$t = linux-x86-64 ] || echo TARGET=$$t) JOBS=$(JOBS) || exit 1; \
	  $(MAKE) --no-print-directory plugin TARGET=zig-$$t BUILD=build-zig-$$t JOBS=$(JOBS) || exit 1; \
	  lib=$(CURDIR)/build-zig-$$t/libQuillmark.so; \
	  emulator="$$(sed -n 's/^QUILLMARK_EMULATOR:FILEPATH=//p' $$gcc/CMakeCache.txt)"; \
	  cp $$gcc/quillmark build-zig-$$t/quillmark; \
	  for k in $$($$emulator build-zig-$$t/quillmark --json info | python3 -c \
	      'import json, sys; print(*json.load(sys.stdin)["kernels_runnable"])'); do \
	    echo "== zig-$$t QUILLMARK_KERNELS=$$k"; \
	    QUILLMARK_KERNELS=$$k $$emulator build-zig-$$t/quillmark info | grep -qx "kernels:      $$k .*" || exit 1; \
	    QUILLMARK_TEST_PLUGIN=$$lib QUILLMARK_KERNELS=$$k ctest --test-dir $$gcc -R '$(METHOD_TESTS)' \
	      -j $(JOBS) --output-on-failure || exit 1; \
	  done; \
	done
	scripts/targets-agree.sh build $(addprefix build-zig-,$(ZIG_LINUX))

# The quillmark tool under Valgrind's memcheck on the test images.
valgrind: build
	scripts/valgrind-cli.sh $(BUILD)/quillmark

# The instructions each method's call executes in the plug-in per pixel, counted under qemu for
# every table of x86-64, arm64 and 32-bit ARM that qemu's CPU models run (the counts, not times:
# the same numbers on any machine). COUNT_ONLY=TARGET:TABLE,... counts those tables alone, for
# instance COUNT_TARGETS="linux-x86-64 linux-arm" COUNT_ONLY=x86-64:avx2,arm:neon.
COUNT_TARGETS ?= linux-x86-64 linux-arm64 linux-arm
COUNT_ONLY    ?=
count-instructions:
	@scripts/install-deps.sh build linux-arm64 linux-arm
	@for t in $(COUNT_TARGETS); do \
	  b=$$(if [ $$t = linux-x86-64 ]; then echo build; else echo build-$$t; fi); \
	  tc=$$(if [ $$t = linux-x86-64 ]; then :; else echo -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$$t.cmake; fi); \
	  cmake -S . -B $$b -G Ninja -DQUILLMARK_PLUGIN_ONLY=OFF $$tc >/dev/null || exit 1; \
	  cmake --build $$b -j $(JOBS) --target quillmark-count || exit 1; \
	done
	scripts/count-instructions.py $(if $(COUNT_ONLY),--only=$(COUNT_ONLY)) $(foreach t,$(COUNT_TARGETS),$(if $(filter linux-x86-64,$(t)),build,build-$(t)))
