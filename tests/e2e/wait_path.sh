#!/usr/bin/env bash
# The code and data a waiting door touches at every wake-up lie together,
# as src/platform/posix/runtime/wait_path.ld lays them out: every function
# the script names is found, under that name or a clone of it, inside the
# program's .text.wait section, and every variable inside .data.wait. A
# name changed, moved to another namespace or inlined away fails here
# instead of silently leaving the layout. The program checked is the one `make install` builds (VUFFEL_DOOR,
# as `make test` sets it); other builds have no such sections.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
script="${VUFFEL_SOURCE_DIR:?}/src/platform/posix/runtime/wait_path.ld"
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"

# Every name the script places in section $1 (the first pattern of each of
# its lines that starts with prefix $2, the prefix and any trailing wildcard
# taken off) is a symbol of one of the nm types $3 inside that section.
# Leaves the section's bounds in start and end.
check_placed() {
  local sec=$1 prefix=$2 types=$3 size name addr a found
  start=
  read -r start size < <(readelf -SW "$door" |
    sed -n "s/.*\] ${sec//./\\.} *PROGBITS *\([0-9a-f]*\) [0-9a-f]* \([0-9a-f]*\) .*/\1 \2/p") || true
  if [[ -z ${start:-} ]]; then
    fail "$door has no $sec section: not the program as make install builds it"
    start=0 end=0
    return
  fi
  start=$((16#$start))
  end=$((start + 16#$size))
  local names symbols
  mapfile -t names < <(sed -n "s/^ *\*(${prefix//./\\.}\([^ )*]*\).*/\1/p" "$script")
  ((${#names[@]} >= 20)) || fail "read only ${#names[@]} names for $sec from $script"
  symbols=$(nm --defined-only "$door" | awk -v t="$types" 'index(t, $2) { print $3, $1 }')
  for name in "${names[@]}"; do
    found=0
    while read -r _ addr; do
      a=$((16#$addr))
      if ((a >= start && a < end)); then
        found=1
        break
      fi
    done < <(grep -F -- "$name" <<<"$symbols" | awk -v n="$name" 'index($1, n) == 1')
    ((found)) || fail "$name is not in $sec (renamed, inlined away, or placed elsewhere)"
  done
}

check_placed .text.wait .text. tTwW
# Most of what the section holds is what it was made for: it stays small.
((end - start < 16384)) || fail ".text.wait holds $((end - start)) bytes, more than 4 pages"
check_placed .data.wait .data. dDbB
((end - start < 4096)) || fail ".data.wait holds $((end - start)) bytes, more than a page"
finish wait_path
