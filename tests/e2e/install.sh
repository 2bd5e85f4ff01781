#!/usr/bin/env bash
# `make install DESTDIR=... PREFIX=...`: the program, the tool, their
# manual pages and the web page land under DESTDIR/PREFIX and nothing else
# does; the installed programs run, the installed door serves its web page,
# and the manual pages render without a warning.
#
# `make install` builds the release preset and then runs the step
# `make install-built`; to keep the suite fast, that step is run here on the
# build under test (VUFFEL_INSTALL_FROM, the release build under `make
# test`), and the build part of `make install` is checked in a dry run. The
# programs the other scripts run (VUFFEL_DOOR, VUFFEL_SCREEN_TOOL) must be
# what it installs, and the program keeps its debug information.
set -u

BUILD=${VUFFEL_INSTALL_FROM:-${VUFFEL_BUILD_DIR:?}}
SOURCE=${VUFFEL_SOURCE_DIR:?}
command -v make >/dev/null || { echo "make is needed for this test" >&2; exit 1; }
command -v groff >/dev/null || { echo "groff is needed for this test (groff-base)" >&2; exit 1; }

# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(vuffel VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")

# What `make install` runs: the release build of both programs and the web
# page, then the install step with DESTDIR and PREFIX passed on; PREFIX is
# /usr/local unless given.
make -s -n -C "$SOURCE" install DESTDIR="$work/dest" PREFIX=/usr >"$work/plan" 2>&1 || fail "make -n install: $(cat "$work/plan")"
grep -Eq '^cmake --build --preset release .*--target vuffel vuffel-screen web_page$' "$work/plan" ||
  fail "make install does not build both programs in release: $(cat "$work/plan")"
grep -Fqx "DESTDIR=\"$work/dest\" cmake --install \"build/release\" --prefix \"/usr\"" "$work/plan" ||
  fail "make install does not install the release build into DESTDIR and PREFIX: $(cat "$work/plan")"
make -s -n -C "$SOURCE" install-built >"$work/plan" 2>&1
grep -Fq -- '--prefix "/usr/local"' "$work/plan" || fail "the default PREFIX is not /usr/local: $(cat "$work/plan")"

# The install step, for real, into a scratch DESTDIR.
dest=$work/dest
make -s -C "$SOURCE" install-built INSTALL_FROM="$BUILD" DESTDIR="$dest" PREFIX=/usr >"$work/log" 2>&1 ||
  fail "make install-built: $(cat "$work/log")"
want="usr/bin/vuffel
usr/bin/vuffel-screen
usr/share/man/man1/vuffel-screen.1
usr/share/man/man1/vuffel.1
usr/share/vuffel/web/font-LICENSE
usr/share/vuffel/web/index.html
usr/share/vuffel/web/vuffel.js
usr/share/vuffel/web/xterm-LICENSE
usr/share/vuffel/web/xterm.css
usr/share/vuffel/web/xterm.js"
got=$(cd "$dest" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[[ $got == "$want" ]] || fail "installed files: got
$got
want
$want"
for p in vuffel vuffel-screen; do
  [[ $(stat -c %a "$dest/usr/bin/$p" 2>/dev/null) == 755 ]] || fail "$p is not installed with mode 755"
  [[ $(stat -c %a "$dest/usr/share/man/man1/$p.1" 2>/dev/null) == 644 ]] || fail "$p.1 is not installed with mode 644"
done

# The programs under test are the installed ones; a core of the installed
# door can be read.
[[ -z ${VUFFEL_DOOR:-} ]] || cmp -s "$VUFFEL_DOOR" "$dest/usr/bin/vuffel" ||
  fail "the door under test ($VUFFEL_DOOR) is not the one $BUILD installs"
[[ -z ${VUFFEL_SCREEN_TOOL:-} ]] || cmp -s "$VUFFEL_SCREEN_TOOL" "$dest/usr/bin/vuffel-screen" ||
  fail "the tool under test ($VUFFEL_SCREEN_TOOL) is not the one $BUILD installs"
readelf -S -W "$dest/usr/bin/vuffel" 2>/dev/null | grep -q ' \.debug_info ' ||
  fail "the installed vuffel has no debug information"

# The installed programs run.
out=$(env -i PATH=/usr/bin:/bin timeout -k 1 5 "$dest/usr/bin/vuffel" --version </dev/null 2>&1)
[[ $(head -n 1 <<<"$out") == "vuffel $version" ]] || fail "installed vuffel --version: $out"
out=$(timeout -k 1 5 "$dest/usr/bin/vuffel-screen" --version </dev/null 2>&1)
[[ $out == "vuffel-screen $version" ]] || fail "installed vuffel-screen --version: $out"

# The installed door serves the installed web page (share/vuffel/web
# beside its bin/) on a WebSocket listener.
remote_home "$work/web"
host=$(python3 "$SOURCE/tests/e2e/lib/ports.py" host)
port=$(python3 "$SOURCE/tests/e2e/lib/ports.py" free)
VUFFEL_COM1="listen:$host:$port,ws" VIRVELIN='C:\' VUFFEL_DRIVE_C="$work/web/home" \
  timeout -k 1 20 "$dest/usr/bin/vuffel" /N1 </dev/null >/dev/null 2>"$work/web.err" &
web_door=$!
for _ in $(seq 100); do
  python3 "$SOURCE/tests/e2e/lib/ports.py" listening "$port" && break
  sleep 0.05
done
page=$(python3 -c 'import sys, urllib.request; print(urllib.request.urlopen("http://%s:%s/" % (sys.argv[1], sys.argv[2]), timeout=5).read().decode())' "$host" "$port" 2>&1)
kill "$web_door" 2>/dev/null; wait "$web_door" 2>/dev/null
[[ $page == *'<script src="xterm.js"></script>'* ]] || fail "the installed door's page: $page $(cat "$work/web.err")"

# The pages render without a warning, and say what they are about.
for p in vuffel vuffel-screen; do
  page=$dest/usr/share/man/man1/$p.1
  LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -P-cbou "$page" >"$work/$p.txt" 2>"$work/$p.warn" || fail "$p.1 does not render"
  [[ ! -s $work/$p.warn ]] || fail "$p.1 renders with warnings: $(cat "$work/$p.warn")"
  grep -Eq "^ +$p +- " "$work/$p.txt" || fail "$p.1 has no NAME line for $p"
  for section in SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' 'SEE ALSO'; do
    grep -q "^$section" "$work/$p.txt" || fail "$p.1 has no $section section"
  done
  if command -v mandoc >/dev/null; then
    mandoc -Tlint -W warning "$page" >"$work/$p.lint" 2>&1 || fail "$p.1: mandoc: $(cat "$work/$p.lint")"
  fi
done
for section in ENVIRONMENT FILES SIGNALS EXAMPLES; do
  grep -q "^$section" "$work/vuffel.txt" || fail "vuffel.1 has no $section section"
done
# Every option and variable that --help names is in the page.
for name in VIRVELIN VUFFEL_COM1 VUFFEL_DRIVE_ VUFFEL_LOG VUFFEL_WS_ORIGINS VUFFEL_CALLER VUFFEL_MINUTES --caller= --minutes= DORINFO1.DEF fd: listen: connect: ,telnet ,raw ,utf8 ,ws --help --version; do
  grep -q -- "$name" "$work/vuffel.txt" || fail "vuffel.1 does not describe $name"
done

finish "install"
