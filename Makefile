# Front door. `make run` and `make test` do all set-up themselves.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps ui configure build run test bench fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

ui: deps
	@if [ -f ui/package.json ]; then cd ui && npm run build; fi

configure: ui
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIN_BENCH=OFF

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run-app.sh $(BUILD)

test: build
	bash scripts/run-tests.sh $(BUILD)

bench: ui
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRIN_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bash scripts/run-bench.sh build-bench

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELTRIN_TESTS=OFF -DVELTRIN_BENCH=OFF -DVELTRIN_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	bash scripts/run-fuzz.sh build-fuzz

clean:
	rm -rf $(BUILD) build-bench build-fuzz
