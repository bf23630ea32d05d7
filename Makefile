# The README's commands: `make run` builds and starts the app, `make test` builds and runs every test.
SHELL := /bin/bash
TEST_BUILD := build/test
APP_BUILD := build/app
DEV_BUILD := build/dev
RELEASE_BUILD := build/release
CMAKE_GEN := -G Ninja

# `make install`: the flavour to install (production or sandbox), where, and an optional DESTDIR.
SERVICES ?= production
PREFIX ?= /usr/local
DESTDIR ?=

# The test build lets WebDriver drive the window and points every service at the sandbox. Warnings
# are fatal where we develop and test (test, dev, fuzz), never in the builds a user runs.
TEST_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORA_AUTOMATION=ON -DPELLORA_SERVICES=sandbox \
  -DPELLORA_WERROR=ON
APP_FLAGS := -DCMAKE_BUILD_TYPE=Release -DPELLORA_SERVICES=sandbox -DPELLORA_BUILD_TESTS=OFF
DEV_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DPELLORA_DEV_SERVER=ON -DPELLORA_SERVICES=sandbox \
  -DPELLORA_BUILD_TESTS=OFF -DPELLORA_WERROR=ON
RELEASE_FLAGS := -DCMAKE_BUILD_TYPE=Release -DPELLORA_SERVICES=$(SERVICES) -DPELLORA_BUILD_TESTS=OFF

.PHONY: all deps ui run test bench dev fuzz install uninstall clean build-test build-app \
  build-release FORCE

all: run

deps:
	@scripts/install-deps

ui: deps
	@npm run --silent build

# A build folder is configured afresh whenever its flags differ from the ones it was configured
# with: <build>/make-flags holds them and is rewritten only when they change.
define build_folder
$(1)/make-flags: FORCE
	@mkdir -p $(1)
	@echo '$(CMAKE_GEN) $(2)' | cmp -s - $$@ || echo '$(CMAKE_GEN) $(2)' >$$@

$(1)/configured: $(1)/make-flags
	cmake --fresh -S . -B $(1) $(CMAKE_GEN) $(2)
	@touch $$@
endef
$(eval $(call build_folder,$(TEST_BUILD),$(TEST_FLAGS)))
$(eval $(call build_folder,$(APP_BUILD),$(APP_FLAGS)))
$(eval $(call build_folder,$(DEV_BUILD),$(DEV_FLAGS)))
$(eval $(call build_folder,$(RELEASE_BUILD),$(RELEASE_FLAGS)))

build-test: ui $(TEST_BUILD)/configured
	@cmake --build $(TEST_BUILD)

build-app: ui $(APP_BUILD)/configured
	@cmake --build $(APP_BUILD)

build-release: ui $(RELEASE_BUILD)/configured
	@cmake --build $(RELEASE_BUILD)

run: build-app
	@scripts/run-app $(APP_BUILD)/pellora

# Every flavour a user builds is built here too (`make run`'s and `make install`'s), so none of
# them can break unseen; the tests start both.
test: build-test build-app build-release
	@scripts/test-session scripts/run-tests $(TEST_BUILD) $(APP_BUILD) $(RELEASE_BUILD)

bench: build-test
	@scripts/install-deps --bench
	@scripts/test-session scripts/run-bench $(TEST_BUILD)

# Development: the host loads the UI from the Vite dev server, which reloads on every edit.
dev: deps $(DEV_BUILD)/configured
	cmake --build $(DEV_BUILD)
	scripts/run-dev $(DEV_BUILD)/pellora

fuzz:
	@scripts/install-deps --fuzz
	@scripts/run-fuzz

# Installs the app as a desktop application under $(PREFIX) (inside $(DESTDIR) when set);
# `make uninstall` (with the same DESTDIR) removes exactly the files the last install wrote.
install: build-release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall $(RELEASE_BUILD)/install_manifest.txt

clean:
	rm -rf build ui/dist
