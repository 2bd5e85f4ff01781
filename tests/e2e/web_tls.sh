#!/usr/bin/env bash
# The page behind a TLS proxy, as a sysop puts the door on the web
# (web_tls.mjs): socat with a certificate of the test's own in front of the
# door's WebSocket listener; Debian's chromium, headless, opens the https
# page, which connects with wss: through the proxy; the opening, EXIT, the
# page's call-ended line, exit code 0.
# e2e-cost: 15
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
source_dir="${VUFFEL_SOURCE_DIR:?}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
for tool in node chromium socat openssl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (make test installs it)" >&2; exit 1; }
done
[[ -d $source_dir/web/node_modules/playwright-core ]] ||
  { echo "web/node_modules lacks playwright-core: run make web-deps" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/web_tls.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
timeout 90 node "$source_dir/tests/e2e/web_tls.mjs" "$(realpath "$door")" "$source_dir" "$tmp"
