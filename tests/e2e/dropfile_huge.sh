#!/usr/bin/env bash
# A DOOR.SYS of a million lines: the real door ends cleanly on every way out
# (EXIT, hang-up, SIGTERM, SIGHUP, time up, fatal error), leaves the file as
# it was (EXIT: only line 19 rewritten), and its peak memory stays within a
# small multiple of the file's size.
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
[[ -x $door ]] || { echo "vuffel not built at $door" >&2; exit 1; }
exec python3 "${VUFFEL_SOURCE_DIR:?}/tests/e2e/dropfile_huge.py" "$door"
