# Front door of the build. Each target sets up what it needs on a Debian
# machine (missing packages are installed when run as root). JOBS sets the
# parallel build and test jobs.

PRESET ?= asan
JOBS ?= $(shell nproc)
# The end-to-end scripts bound how fast the real program answers, so they run
# after the unit tests and only a few at a time: a busy machine would make
# those bounds lie.
E2E_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 6 ? n : 6 )))

# What each target needs from Debian. The names are unversioned, so they
# follow the release's default compiler: libclang-rt-dev is the sanitizer and
# libFuzzer runtime of the default clang.
# The program's own: all that `make install` and `make demo` need.
BUILD_PACKAGES := cmake ninja-build g++ pkg-config libncurses-dev
# The C++ tests link these besides.
TEST_BUILD_PACKAGES := libgtest-dev libvterm-dev
# WebSocket lines: the headers of libwslay and nettle; their libraries
# (libwslay1, libnettle8, which these bring) are loaded when such a line opens.
BUILD_PACKAGES += libwslay-dev nettle-dev
# The web page's PC font (`make install`, `make web-demo`): the VGA's from
# fonts-pc, cut down to code page 437 and made WOFF2 by fonttools (with
# brotli) for Debian's python3.
WEB_BUILD_PACKAGES := fonts-pc python3-fonttools python3-brotli
# The end-to-end scripts drive the real programs through these.
TEST_PACKAGES := tmux socat inetutils-telnet python3 git groff-base
# A WebSocket client and a real browser for the web page.
TEST_PACKAGES += python3-websockets chromium
# A stock xterm on a virtual X server, its keys typed as on the X keyboard.
TEST_PACKAGES += xvfb xterm xdotool
# The door as a service: systemd-socket-activate runs a door a connection,
# systemd-analyze checks the units in examples/systemd; the TLS proxy test
# makes its certificate with openssl.
TEST_PACKAGES += systemd openssl
# The web page's npm packages (web/package-lock.json); npm comes with some
# builds of nodejs and is Debian's npm otherwise.
WEB_PACKAGES := nodejs
FUZZ_PACKAGES := cmake ninja-build pkg-config libncurses-dev clang libclang-rt-dev
FORMAT_PACKAGES := clang-format
BENCH_PACKAGES := strace systemd

.PHONY: all deps build test demo web-demo web-deps install install-built bench fuzz format clean

all: build

# Installs the packages of $(1) that are missing when run as root; otherwise
# names them and fails.
define require
@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing Debian packages:$$missing (run as root, or install them)"; exit 1; \
	  fi; \
	fi
endef

# Everything `make build` and `make test` need.
deps:
	$(call require,$(BUILD_PACKAGES) $(WEB_BUILD_PACKAGES) $(TEST_BUILD_PACKAGES) $(TEST_PACKAGES))

build:
	$(call require,$(BUILD_PACKAGES) $(TEST_BUILD_PACKAGES))
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# The unit tests, and the test programs the scripts drive (the line and life
# probes), are built under PRESET; the programs a sysop gets are built and
# installed as `make install` does it, into STAGE, at the same time. The
# end-to-end scripts then run those installed programs.
STAGE := $(CURDIR)/build/installed
test:
	$(call require,$(BUILD_PACKAGES) $(WEB_BUILD_PACKAGES) $(TEST_BUILD_PACKAGES) $(TEST_PACKAGES))
	@$(MAKE) --no-print-directory web-deps
	@rm -rf "$(STAGE)"; mkdir -p build; \
	echo "make install DESTDIR=$(STAGE) (log: build/install.log), beside the $(PRESET) build"; \
	$(MAKE) --no-print-directory install DESTDIR="$(STAGE)" >build/install.log 2>&1 & installing=$$!; \
	$(MAKE) --no-print-directory build; built=$$?; \
	wait $$installing || { cat build/install.log; echo "make install failed" >&2; exit 1; }; \
	exit $$built
	ctest --preset $(PRESET) -j $(JOBS) -LE e2e
	VUFFEL_DOOR="$(STAGE)$(PREFIX)/bin/vuffel" VUFFEL_SCREEN_TOOL="$(STAGE)$(PREFIX)/bin/vuffel-screen" \
	  VUFFEL_INSTALL_FROM="$(CURDIR)/build/release" ctest --preset $(PRESET) -j $(E2E_JOBS) -L e2e

# Runs the door in local mode on the sample BBS home under examples/bbs.
# The home is reached through drive C: so that its path fits the door's
# 63 characters wherever the checkout is; DOOR.SYS is put back afterwards so
# the demo can be run again.
demo:
	$(call require,$(BUILD_PACKAGES))
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target vuffel
	@home="$(CURDIR)/examples/bbs"; saved="$$(mktemp)"; \
	cp "$$home/NODE1/DOOR.SYS" "$$saved"; \
	VUFFEL_DRIVE_C="$$home" VIRVELIN='C:\' ./build/release/src/vuffel /N1; code=$$?; \
	cp "$$saved" "$$home/NODE1/DOOR.SYS"; rm -f "$$saved"; \
	echo "vuffel ended with exit code $$code"

# The page's npm packages, installed from the lock file when it is newer
# than what web/node_modules holds.
web-deps: web/node_modules/.package-lock.json
web/node_modules/.package-lock.json: web/package.json web/package-lock.json
	$(call require,$(WEB_PACKAGES))
	$(call require,$(if $(shell command -v npm),,npm))
	cd web && npm ci --no-audit --no-fund
	@touch $@

# The door for callers in a browser as examples/systemd/ runs it: systemd's
# socket activation listens on WEB_PORT and starts a door for each
# connection (the page's requests and each call), so a reload is a new call
# and several tabs are several callers. No drop file: --caller names them.
# The call log is left in build/web-demo.log.
WEB_PORT ?= 8023
WEB_CALLER ?= Guest
web-demo: web-deps
	$(call require,$(BUILD_PACKAGES) $(WEB_BUILD_PACKAGES) systemd)
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target vuffel web_page
	@echo "Open http://127.0.0.1:$(WEB_PORT)/ in a browser (a door a connection; Ctrl-C ends it)."
	systemd-socket-activate --inetd --accept --listen=127.0.0.1:$(WEB_PORT) \
	  "$(CURDIR)/build/release/src/vuffel" --com1=stdio,ws --caller=$(WEB_CALLER) --no-screen \
	  --log="$(CURDIR)/build/web-demo.log"

# Installs the program, the tool and their manual pages, built from the
# release preset, under $(DESTDIR)$(PREFIX): bin/ and share/man/man1/, and
# the web page in share/vuffel/web/.
PREFIX ?= /usr/local
install: web-deps
	$(call require,$(BUILD_PACKAGES) $(WEB_BUILD_PACKAGES))
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target vuffel vuffel-screen web_page
	@$(MAKE) --no-print-directory install-built

# The install step alone, from the build in INSTALL_FROM (the release build
# unless told otherwise); the tests install the build they test this way.
INSTALL_FROM ?= build/release
install-built:
	DESTDIR="$(DESTDIR)" cmake --install "$(INSTALL_FROM)" --prefix "$(PREFIX)"

# Measurements of the real program (see bench/README.md); strace counts the
# door's system calls.
bench:
	$(call require,$(BUILD_PACKAGES) $(BENCH_PACKAGES))
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bash bench/run.sh build/release bench/results.txt

# Runs every fuzz target for FUZZ_SECONDS each (default 60).
FUZZ_SECONDS ?= 60
fuzz:
	$(call require,$(FUZZ_PACKAGES))
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

format:
	$(call require,$(FORMAT_PACKAGES))
	find src tests tools bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
