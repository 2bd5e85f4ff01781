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

clean:
	rm -rf build
