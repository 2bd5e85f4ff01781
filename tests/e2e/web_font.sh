#!/usr/bin/env bash
# The web page draws with the PC's 8 x 16 font: Debian's chromium, headless
# (web_font.mjs), shows the page the door serves with a box of double and
# single lines, blocks, shades, å ä ö Å Ä Ö and code page 437's characters
# 32 to 255 in its terminal; web_font.py compares every cell of the
# screenshot with the font's bitmap of that character. The screenshot is
# left in the build folder.
# e2e-cost: 15
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
source_dir="${VUFFEL_SOURCE_DIR:?}"
font="${VUFFEL_PC_FONT:-/usr/share/fonts/pc/Px_IBM_VGA8.ttf}"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
command -v node >/dev/null || { echo "node is not installed (make test installs nodejs)" >&2; exit 1; }
command -v chromium >/dev/null || { echo "chromium is not installed (make test installs it)" >&2; exit 1; }
[[ -d $source_dir/web/node_modules/playwright-core ]] ||
  { echo "web/node_modules lacks playwright-core: run make web-deps" >&2; exit 1; }
[[ -f $font ]] || { echo "the PC's font is not at $font (Debian's fonts-pc)" >&2; exit 1; }
/usr/bin/python3 -c 'import fontTools' || { echo "python3-fonttools is not installed" >&2; exit 1; }
# The page as installed holds the font.
page="$(dirname "$(dirname "$(realpath "$door")")")/share/vuffel/web"
grep -q 'font-family: "Vuffel PC"; src: url(data:font/woff2;base64,' "$page/index.html" ||
  { echo "$page/index.html has no PC font" >&2; exit 1; }
[[ -f $page/font-LICENSE || -z ${VUFFEL_DOOR:-} ]] || { echo "the font's licence is not installed in $page" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/web_font.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
shot="${VUFFEL_BUILD_DIR:-$tmp}/web-font.png"
timeout 60 node "$source_dir/tests/e2e/web_font.mjs" "$(realpath "$door")" "$source_dir" "$tmp" "$shot" "$tmp/cells.json"
/usr/bin/python3 "$source_dir/tests/e2e/web_font.py" "$font" "$shot" "$tmp/cells.json"
echo "web_font: 1 passed, 0 failed"
