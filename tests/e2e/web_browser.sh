#!/usr/bin/env bash
# The web page in a real browser: Debian's chromium, headless, driven by
# playwright-core from web/node_modules (`make test` installs both), against
# the door on a WebSocket listener. The opening's rows read back from the
# terminal (title, å ä ö), two lines typed with Backspace among them, the
# dog's answer, EXIT: exit code 0, the page's call-ended line and the
# write-back; the page asking for each subprotocol (the argument). The
# opening's screenshot is left in the build folder.
# e2e-variants: binary telnet plain
# e2e-cost: 50
set -euo pipefail
protocol="${1:?usage: web_browser.sh binary|telnet|plain}"
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
source_dir="${VUFFEL_SOURCE_DIR:?}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
command -v node >/dev/null || { echo "node is not installed (make test installs nodejs)" >&2; exit 1; }
command -v chromium >/dev/null || { echo "chromium is not installed (make test installs it)" >&2; exit 1; }
[[ -d $source_dir/web/node_modules/playwright-core ]] ||
  { echo "web/node_modules lacks playwright-core: run make web-deps" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/web_browser.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 180 node "$source_dir/tests/e2e/web_browser.mjs" "$(realpath "$door")" "$source_dir" "$tmp" \
  "${VUFFEL_BUILD_DIR:-$tmp}/web-opening-$protocol.png" "$protocol"
