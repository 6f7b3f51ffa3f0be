# The commands of the README. Each sets up what it needs itself.
BUILD ?= build
JOBS ?= $(shell nproc)

NATIVE = $(BUILD)/native
FUZZ_SECONDS ?= 60

.PHONY: setup configure build native test fuzz demo dist clean

setup:
	@./scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The portable core of the downloader, built for this machine with clang and the sanitizers.
native: setup
	@cmake -S native -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

# The sanitizer build's unit tests and 20 s of each fuzz target first, then everything under Wine.
test: build native
	@cd $(NATIVE) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target at once for FUZZ_SECONDS; findings land in $(NATIVE)/fuzz-work/<target>/.
fuzz: native
	@cd $(NATIVE) && ZARN_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j 4 \
	  --timeout $$(( $(FUZZ_SECONDS) + 300 ))

demo: build
	@./scripts/demo.sh $(BUILD)

dist: build
	@cmake --build $(BUILD) --target dist

clean:
	rm -rf $(BUILD)
