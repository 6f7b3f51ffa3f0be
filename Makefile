# The commands of the README. Each sets up what it needs itself.
# BUILD is the x86 (i686) build, BUILD64 the x64 one; both come from the same tree.
BUILD ?= build
BUILD64 ?= build-x64
JOBS ?= $(shell nproc)

NATIVE = $(BUILD)/native
FUZZ_SECONDS ?= 60

.PHONY: setup configure build native test fuzz demo dist clean

setup:
	@./scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake -S . -B $(BUILD64) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-x86_64.cmake \
	  -DZARN_X86_BUILD=$(abspath $(BUILD)) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@cmake --build $(BUILD64) -j $(JOBS)

# The portable core of the downloader, built for this machine with clang and the sanitizers.
native: setup
	@cmake -S native -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

# The sanitizer build's unit tests and 20 s of each fuzz target first (once), then everything
# under Wine for both architectures (scripts/test-wine.sh), where logins of the same user cannot
# split a prefix between two wineservers (scripts/wine-session.sh).
test: build native
	@cd $(NATIVE) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@./scripts/wine-session.sh ./scripts/test-wine.sh $(JOBS) $(BUILD) $(BUILD64)

# Every fuzz target at once for FUZZ_SECONDS; findings land in $(NATIVE)/fuzz-work/<target>/.
fuzz: native
	@cd $(NATIVE) && ZARN_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j 4 \
	  --timeout $$(( $(FUZZ_SECONDS) + 300 ))

demo: build
	@./scripts/wine-session.sh ./scripts/demo.sh $(BUILD)

# zarnlib-<version>-win32.zip in $(BUILD)/dist and zarnlib-<version>-win64.zip in $(BUILD64)/dist.
dist: build
	@cmake --build $(BUILD) --target dist
	@cmake --build $(BUILD64) --target dist

clean:
	rm -rf $(BUILD) $(BUILD64)
