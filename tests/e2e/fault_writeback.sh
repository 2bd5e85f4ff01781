#!/usr/bin/env bash
# The write-back at EXIT follows the file's own permissions, as root and as
# an ordinary user: a DOOR.SYS the door may not write is left alone (the
# write-back fails, and the log says why), one it may write in a folder
# where it may not make a new file is rewritten in place (modes). A kill at
# any moment of the write-back, in place or by a new file renamed over the
# old one, leaves the old file or the new one, and the next call takes away
# what the killed door left (in-place, renamed; VUFFEL_WRITEBACK_KILLS sets
# how many kills, for a longer soak).
# e2e-variants: modes in-place renamed
# e2e-cost: 30
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
command -v setpriv >/dev/null || { echo "setpriv is needed for this test" >&2; exit 1; }
probe="${VUFFEL_BUILD_DIR:?}/tests/door/lifeprobe/vuffel-lifeprobe"
[[ -x $probe ]] || { echo "vuffel-lifeprobe not built at $probe" >&2; exit 1; }
exec python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/fault_writeback.py" "$door" "$probe" "${1:?variant}"
