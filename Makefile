# Front door of the build. `make test` and `make demo` set up everything they
# need on a Debian machine (missing packages are installed when run as root).

PRESET ?= asan
JOBS ?= $(shell nproc)

# What building and testing the door needs from Debian.
DEBIAN_PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev \
  libbenchmark-dev libncurses-dev libvterm-dev tmux socat inetutils-telnet python3 \
  clang libclang-rt-14-dev

.PHONY: all deps build test demo bench fuzz format clean

all: build

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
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

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# Runs the door in local mode on the sample BBS home under examples/bbs.
# The home is reached through drive C: so that its path fits the door's
# 63 characters wherever the checkout is; DOOR.SYS is put back afterwards so
# the demo can be run again.
demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target vuffel
	@home="$(CURDIR)/examples/bbs"; saved="$$(mktemp)"; \
	cp "$$home/NODE1/DOOR.SYS" "$$saved"; \
	VUFFEL_DRIVE_C="$$home" VIRVELIN='C:\' ./build/release/src/vuffel /N1; code=$$?; \
	cp "$$saved" "$$home/NODE1/DOOR.SYS"; rm -f "$$saved"; \
	echo "vuffel ended with exit code $$code"

# Measurements of the real program (see bench/README.md); strace counts the
# door's system calls.
bench: DEBIAN_PACKAGES += strace
bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bash bench/run.sh build/release

# Runs every fuzz target for FUZZ_SECONDS each (default 60).
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

format:
	find src tests tools bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
