#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for SECONDS each, four at a time, on a
# scratch copy of its seed corpus (so runs do not grow the repository).
# Findings are kept in fuzz-findings/<target>/ under the current folder;
# each target's log ends with the number of inputs it ran.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings="$PWD/fuzz-findings"

targets=()
for src in "$here"/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done

run_one() {
  local t=$1 bin="$build/fuzz/$1"
  if [ ! -x "$bin" ]; then echo "$t: not built in $build" >&2; return 1; fi
  mkdir -p "$scratch/$t" "$findings/$t"
  cp "$here/corpus/$t/"* "$scratch/$t/"
  # -rss_limit_mb: the quarantine of the address checker counts as memory.
  if "$bin" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/$t/" "$scratch/$t" >"$scratch/$t.log" 2>&1; then
    echo "$t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$t.log" | grep -o '[0-9]*$') inputs, no finding"
    rmdir "$findings/$t" 2>/dev/null || true
  else
    echo "$t: FINDING, see $findings/$t/ and the log below" >&2
    tail -40 "$scratch/$t.log" >&2
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge 4 ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
rmdir "$findings" 2>/dev/null || true
exit $status
