#!/usr/bin/env bash
# The code a waiting door runs at every wake-up lies together, as
# src/platform/posix/runtime/wait_path.ld lays it out: every function the
# script names is found, under that name or a clone of it, inside the
# program's .text.wait section. A function renamed, moved to another
# namespace or inlined away fails here instead of silently leaving the
# layout. The program checked is the one `make install` builds (VUFFEL_DOOR,
# as `make test` sets it); other builds have no such section.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
script="${VUFFEL_SOURCE_DIR:?}/src/platform/posix/runtime/wait_path.ld"
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"

read -r start size < <(readelf -SW "$door" | sed -n 's/.*\] \.text\.wait *PROGBITS *\([0-9a-f]*\) [0-9a-f]* \([0-9a-f]*\) .*/\1 \2/p') || true
if [[ -z ${start:-} ]]; then
  fail "$door has no .text.wait section: not the program as make install builds it"
  finish wait_path
fi
start=$((16#$start))
end=$((start + 16#$size))

# The names the script places: the first pattern of each line, its
# ".text." taken off and any trailing wildcard with it.
mapfile -t names < <(sed -n 's/^ *\*(\.text\.\([^ )*]*\).*/\1/p' "$script")
((${#names[@]} >= 20)) || fail "read only ${#names[@]} names from $script"

# name address, for every function in the program
symbols=$(nm --defined-only "$door" | awk '$2 ~ /^[tTwW]$/ { print $3, $1 }')
for name in "${names[@]}"; do
  found=0
  while read -r _ addr; do
    a=$((16#$addr))
    if ((a >= start && a < end)); then
      found=1
      break
    fi
  done < <(grep -F -- "$name" <<<"$symbols" | awk -v n="$name" 'index($1, n) == 1')
  ((found)) || fail "$name is not in .text.wait (renamed, inlined away, or placed elsewhere)"
done

# Most of what the section holds is what it was made for: it stays small.
((end - start < 16384)) || fail ".text.wait holds $((end - start)) bytes, more than 4 pages"
finish wait_path
