#!/usr/bin/env bash
# The write-back at EXIT follows the file's own permissions, as root and as
# an ordinary user: a DOOR.SYS the door may not write is left alone (the
# write-back fails, and the log says why), one it may write in a folder
# where it may not make a new file is rewritten in place.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
command -v setpriv >/dev/null || { echo "setpriv is needed for this test" >&2; exit 1; }
exec python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/fault_writeback.py" "$door"
