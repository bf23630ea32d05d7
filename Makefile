# The README's commands: `make run` builds and starts the app, `make test` builds and runs every test.
SHELL := /bin/bash
TEST_BUILD := build/test
APP_BUILD := build/app
DEV_BUILD := build/dev
CMAKE_GEN := -G Ninja

.PHONY: all deps ui run test test-host test-ui test-e2e bench dev fuzz clean

all: run

deps:
	@scripts/install-deps

ui: deps
	@npm run --silent build

# The test build lets WebDriver drive the window and points every service at the sandbox.
$(TEST_BUILD)/build.ninja:
	cmake -S . -B $(TEST_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPELLORA_AUTOMATION=ON -DPELLORA_SERVICES=sandbox

$(APP_BUILD)/build.ninja:
	cmake -S . -B $(APP_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DPELLORA_SERVICES=sandbox -DPELLORA_BUILD_TESTS=OFF

build-test: ui $(TEST_BUILD)/build.ninja
	@cmake --build $(TEST_BUILD)

build-app: ui $(APP_BUILD)/build.ninja
	@cmake --build $(APP_BUILD)

run: build-app
	@scripts/run-app $(APP_BUILD)/pellora

test: build-test
	@scripts/test-session scripts/run-tests $(TEST_BUILD)

bench: build-test
	@scripts/test-session scripts/run-bench $(TEST_BUILD)

# Development: the host loads the UI from the Vite dev server, which reloads on every edit.
dev: deps
	cmake -S . -B $(DEV_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPELLORA_DEV_SERVER=ON \
	  -DPELLORA_SERVICES=sandbox -DPELLORA_BUILD_TESTS=OFF
	cmake --build $(DEV_BUILD)
	scripts/run-dev $(DEV_BUILD)/pellora

fuzz: deps
	@scripts/run-fuzz

clean:
	rm -rf build ui/dist
