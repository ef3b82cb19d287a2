# make run   install what is missing, build, start the program
# make test  install what is missing, build, run every test suite (test-leaks: the leak-checked run)
# make build install and build only (the program lands at build/torvanetool)
# make bench run the benchmarks
# make install / make package  install the release program under PREFIX / build a .deb of it

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need.
APT_PACKAGES := cmake ninja-build g++ pkg-config git \
  libboost1.81-dev libboost-json1.81-dev libssl-dev libcurl4-openssl-dev libarchive-dev libisal-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  chromium xvfb xauth xdg-utils x11-utils xdotool imagemagick \
  tinyproxy ca-certificates openssl dpkg-dev fonts-droid-fallback

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
NPM_DIRS := frontend e2e e2e/artillery agent

.PHONY: run test build deps apt npm configure agent release bench test-cpp test-frontend test-agent test-e2e test-leaks install package clean

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec ./$(BUILD)/torvanetool; \
	else exec ./$(BUILD)/torvanetool --serve --port $${PORT:-0}; fi

build: deps configure agent
	cmake --build $(BUILD) -j $(JOBS)

# The agent's bridge script, which the program starts under Node.
agent: agent/dist/bundle.cjs

agent/dist/bundle.cjs: agent/node_modules/.installed agent/build.mjs agent/tsconfig.json $(wildcard agent/src/*.ts)
	cd agent && npm run --silent build

test: build
	$(MAKE) --no-print-directory test-cpp test-frontend test-agent test-e2e test-leaks

deps: apt npm

# Installs only the packages that are missing, so a ready machine pays one
# dpkg query. Node and npm count as present when their commands are (they
# may come with the machine rather than from Debian's packages).
apt:
	@missing=$$(for p in $(APT_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

npm: $(foreach d,$(NPM_DIRS),$(d)/node_modules/.installed)

%/node_modules/.installed: %/package.json %/package-lock.json
	cd $* && npm ci --no-audit --no-fund --loglevel=error
	touch $@

# Artillery, which the exported load scenarios are run with in the tests
# (about 470 MB). Its browser engine's browsers are not wanted.
e2e/artillery/node_modules/.installed: export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD := 1

configure: $(BUILD)/build.ninja

# Reconfigures when the build type asked for differs from the one the build
# directory was made with, so `make BUILD_TYPE=Debug` after a first build
# really builds for debugging.
$(BUILD)/build.ninja: CMakeLists.txt $(BUILD)/.build-type-$(BUILD_TYPE)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

$(BUILD)/.build-type-$(BUILD_TYPE):
	mkdir -p $(BUILD) && rm -f $(BUILD)/.build-type-* && touch $@

test-cpp:
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j 2 --timeout 600

test-frontend:
	cd frontend && npm test --silent

test-agent:
	cd agent && npm test --silent

test-e2e:
	cd e2e && TORVANE_BIN=$(CURDIR)/$(BUILD)/torvanetool \
	  xvfb-run -a -s "-screen 0 1920x1080x24" npm test --silent

# The program built with AddressSanitizer (in $(ASAN_BUILD), embedding the
# page the main build made) through a start, a WebSocket connection, an
# agent turn and a close: fails on any leak or memory error.
ASAN_BUILD ?= $(BUILD)-asan
test-leaks:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=address \
	  -DTORVANE_PREBUILT_PAGE_DIR=$(CURDIR)/$(BUILD)/page/dist
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target torvanetool
	cd e2e && TORVANE_BIN=$(CURDIR)/$(ASAN_BUILD)/torvanetool node --test --test-timeout=300000 sanitizer/

bench: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	./bench/run.sh $(BUILD)

# The release program: a stripped copy of the program with the agent runtime
# appended (this machine's node, the bridge script and its production
# dependencies, with their manifest), at $(BUILD)/release/torvanetool.
release: build
	rm -rf $(BUILD)/release/agent && mkdir -p $(BUILD)/release/agent
	cp agent/package.json agent/package-lock.json $(BUILD)/release/agent/
	cd $(BUILD)/release/agent && npm ci --omit=dev --no-audit --no-fund --loglevel=error
	tools/pack_release.sh --binary $(BUILD)/torvanetool --out $(BUILD)/release/torvanetool \
	  --bundle agent/dist/bundle.cjs --node-modules $(BUILD)/release/agent/node_modules

# Installs the release program (stripped, with the agent runtime it unpacks
# on its first start), its desktop entry and icons (PREFIX, default
# /usr/local).
install: release
	cmake --install $(BUILD) --prefix $${PREFIX:-/usr/local}
	-gtk-update-icon-cache -q -t $${PREFIX:-/usr/local}/share/icons/hicolor 2>/dev/null

# Builds build/torvanetool_VERSION_ARCH.deb around the release program.
package: release
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)

# Writes $(BUILD)/release/manifest.json for publishing the release program
# (make release first): this platform's entry with the program's SHA-256 and
# URL, its download address. With SIGNING_KEY (an Ed25519 private key in
# PEM) also $(BUILD)/release/manifest.json.sig, for builds that trust only
# signed releases. NOTES and RELEASE_DATE are optional.
#   make release-manifest VERSION=2.3.0 URL=https://.../torvanetool-linux-amd64 [SIGNING_KEY=key.pem]
.PHONY: release-manifest
# Variables given on make's command line reach the recipe's environment,
# so the texts are read from there: no quote in them can end an argument.
release-manifest:
	node tools/release_manifest.mjs --build "$(BUILD)" --version "$$VERSION" --url "$$URL" \
	  --notes "$$NOTES" --release-date "$$RELEASE_DATE" --signing-key "$$SIGNING_KEY"
