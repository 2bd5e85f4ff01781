#!/usr/bin/env bash
# The door as a web service in Debian's chromium, headless
# (service_browser.mjs): a door a connection under systemd-socket-activate
# --inetd --accept as examples/systemd/ runs it; the opening, a reload
# mid-call gives a new call's opening, EXIT ends it and the page says so;
# every door ends with exit code 0, the log has both calls, no drop file.
# e2e-cost: 40
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
source_dir="${VUFFEL_SOURCE_DIR:?}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
command -v systemd-socket-activate >/dev/null || { echo "systemd-socket-activate is missing (Debian's systemd)" >&2; exit 1; }
command -v node >/dev/null || { echo "node is not installed (make test installs nodejs)" >&2; exit 1; }
command -v chromium >/dev/null || { echo "chromium is not installed (make test installs it)" >&2; exit 1; }
[[ -d $source_dir/web/node_modules/playwright-core ]] ||
  { echo "web/node_modules lacks playwright-core: run make web-deps" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/service_browser.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 180 node "$source_dir/tests/e2e/service_browser.mjs" "$(realpath "$door")" "$source_dir" "$tmp"
