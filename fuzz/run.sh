#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for SECONDS each, four at a time, on a
# scratch copy of its seed corpus (so runs do not grow the repository).
# Findings are kept in fuzz-findings/<target>/ under the current folder.
# Each target ends with one line: the inputs it ran, the edges its inputs
# covered of those instrumented (libFuzzer's cov and its module's counters),
# its features (ft) and the corpus it grew. TARGETS (names, space-separated)
# runs only those; JOBS sets how many run at once.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings="$PWD/fuzz-findings"

jobs=${JOBS:-4}
targets=()
if [ -n "${TARGETS:-}" ]; then
  read -r -a targets <<<"$TARGETS"
else
  for src in "$here"/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# The grown corpus run once more with libFuzzer's coverage report: for each
# source file under src/ of which the corpus reaches any function, the
# edges covered of all the file's instrumented edges.
covered_by_file() {
  local t=$1
  "$build/fuzz/$t" -runs=0 -print_coverage=1 "$scratch/$t" 2>&1 |
    awk '/^(UN)?COVERED_FUNC:/ && $NF ~ /\/src\// {
        file = $NF; sub(/:[0-9]+$/, "", file); sub(/.*\/src\//, "", file)
        split($5, e, "/"); got[file] += e[1]; all[file] += e[2]
        if ($1 == "COVERED_FUNC:") reached[file] = 1
      }
      END { for (f in reached) printf "%s %d/%d (%d%%)\n", f, got[f], all[f], 100 * got[f] / all[f] }' |
    sort | paste -sd ';' | sed 's/;/; /g'
}

run_one() {
  local t=$1 bin="$build/fuzz/$1"
  if [ ! -x "$bin" ]; then echo "$t: not built in $build" >&2; return 1; fi
  if ! compgen -G "$here/corpus/$t/*" >/dev/null; then
    echo "$t: no seed corpus in fuzz/corpus/$t/" >&2
    return 1
  fi
  mkdir -p "$scratch/$t" "$findings/$t"
  cp "$here/corpus/$t/"* "$scratch/$t/"
  # -rss_limit_mb: the quarantine of the address checker counts as memory.
  if "$bin" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/$t/" "$scratch/$t" >"$scratch/$t.log" 2>&1; then
    local log="$scratch/$t.log" runs edges cov ft corpus
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    edges=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -1)
    cov=$(grep -o 'DONE *cov: [0-9]*' "$log" | grep -o '[0-9]*$')
    ft=$(grep -o 'DONE.* ft: [0-9]*' "$log" | grep -o '[0-9]*$')
    corpus=$(grep -o 'DONE.* corp: [0-9]*' "$log" | grep -o '[0-9]*$')
    echo "$t: $runs inputs, cov $cov of $edges edges, ft $ft, corpus $corpus, no finding"
    echo "$t: edges covered by its corpus, in each file of the door it reaches: $(covered_by_file "$t")"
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
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
rmdir "$findings" 2>/dev/null || true
exit $status
