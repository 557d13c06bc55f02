# Two entry points: `make run` builds and starts the program, `make test` builds and runs
# every test. Both install whatever is missing first.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
# The pinned Node.js that tools/setup.sh installs when the machine's own is too old (see
# tools/node-env.sh); absent, this entry costs nothing.
NODE_ARCH := $(if $(filter aarch64 arm64,$(shell uname -m)),arm64,x64)
export PATH := $(CURDIR)/tools/node/node_modules/node-linux-$(NODE_ARCH)/bin:$(PATH)
# Warnings fail the build and test builds; `make WERROR=OFF run` builds past them.
WERROR ?= ON

.PHONY: all setup frontend build build-san run test bench clean install uninstall deb

all: build

setup:
	@tools/setup.sh

frontend: setup
	cd frontend && npm run build --silent

build: frontend
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRIM_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-san: frontend
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DFRIM_SANITIZE=ON -DFRIM_WERROR=$(WERROR) >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display here (DISPLAY is not set). Frim is a desktop program: run it in a graphical session, or under Xvfb: xvfb-run -a $(BUILD)/frim"; \
	  exit 1; \
	fi
	./$(BUILD)/frim

test: build build-san
	@tools/run-tests.sh

bench: build
	@tools/setup.sh --bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRIM_TESTS=OFF -DFRIM_BENCH_HOOKS=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target frim
	@tools/run-bench.sh

# Installs under $(DESTDIR)$(PREFIX) (default /usr/local); uninstall removes what that put there.
PREFIX ?= /usr/local
install: build
	@BUILD=$(BUILD) PREFIX=$(PREFIX) DESTDIR=$(DESTDIR) tools/install.sh install

uninstall:
	@BUILD=$(BUILD) PREFIX=$(PREFIX) DESTDIR=$(DESTDIR) tools/install.sh uninstall

# A Debian package of the same install: $(BUILD)/frim_<version>_<arch>.deb.
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-bench build-fuzz frontend/dist
