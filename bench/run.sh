#!/usr/bin/env bash
# Measurements of the real door: bash bench/run.sh BUILD_DIR [RESULTS_FILE]
# Prints the machine and its load, then one table from bench_caller (every
# figure beside its baseline, taken in the same run), then echo through the
# WebSocket line beside the raw TCP line (bench_ws_echo), then the idle-call
# probe and the load at the end; all of it also goes to RESULTS_FILE
# (default BUILD_DIR/bench/results.txt).
# Options go to bench_caller through BENCH_ARGS, e.g. BENCH_ARGS="--nodes 50".
set -euo pipefail
build="${1:?usage: bench/run.sh BUILD_DIR [RESULTS_FILE]}"
results="${2:-$build/bench/results.txt}"
door="$build/src/vuffel"
tools="$build/bench"
for f in "$door" "$tools/bench_caller" "$tools/bench_echo_baseline" "$tools/bench_busy_loop" \
  "$tools/bench_tick_loop" "$tools/bench_poll_loop" "$tools/bench_timer_loop"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first" >&2; exit 2; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/vuffel-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# 200 doors and as many baselines hold about 1000 descriptors in the caller.
ulimit -n 4096 2>/dev/null || true
# Named before the results file is written, which may be in the tree.
commit="$(git -C "$(dirname "$0")" describe --always --dirty 2>/dev/null || echo unknown)"
run() {
  echo "commit: $commit"
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
  echo "options: ${BENCH_ARGS:-(defaults)}"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  local status=0
  # shellcheck disable=SC2086
  "$tools/bench_caller" "$door" "$tools" "$work" ${BENCH_ARGS:-} || status=$?
  if [ -x "$tools/bench_ws_echo" ]; then
    echo
    mkdir -p "$work/ws"
    "$tools/bench_ws_echo" "$door" "$work/ws" || status=1
  fi
  if [ -x "$tools/bench_idle_cpu" ]; then
    echo
    "$tools/bench_idle_cpu" || status=1
  fi
  echo
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  return "$status"
}
mkdir -p "$(dirname "$results")"
set +e
run 2>&1 | tee "$results"
status="${PIPESTATUS[0]}"
set -e
echo "bench: results in $results"
exit "$status"
