# The commands of the README. Each sets up what it needs itself.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build test demo dist clean

setup:
	@./scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@./scripts/demo.sh $(BUILD)

dist: build
	@cmake --build $(BUILD) --target dist

clean:
	rm -rf $(BUILD)
