#!/usr/bin/env bash
# A WebSocket line whose libraries cannot be loaded (nettle for the
# handshake, libwslay for the frames; each hidden in turn by /dev/null
# bind-mounted over it, in a mount namespace of the door's own: root only,
# elsewhere a skip with the reason)
# is refused before anyone is answered: exit code 99 at once, the door's
# report and the loader's reason on standard error, and DOOR.SYS as it was. The lean program loads neither at start, so a door
# on any other line runs without them.
# e2e-variants: nettle wslay
set -u
which="${1:?usage: line_ws_nolib.sh nettle|wslay}"
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
here="$(dirname "${BASH_SOURCE[0]}")"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$here/lib/checks.sh"
((EUID == 0)) || skip "hiding a library takes root (a bind mount in a mount namespace of its own)"
unshare -m true 2>/dev/null || skip "no mount namespaces here (unshare -m fails) to hide a library in"
case $which in
  nettle) soname=libnettle.so.8 ;;
  wslay) soname=libwslay.so.1 ;;
  *) echo "usage: line_ws_nolib.sh nettle|wslay" >&2; exit 1 ;;
esac
found=$(ldconfig -p | sed -n "s/^[[:space:]]*${soname//./\\.} (.*) => //p" | head -1)
[[ -n $found ]] || { echo "$soname is not installed" >&2; exit 1; }
library=$(readlink -f "$found")
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_ws_nolib.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
remote_home "$tmp"
host=$(python3 "$here/lib/ports.py" host)
port=$(python3 "$here/lib/ports.py" free)

# shellcheck disable=SC2016 # the inner shell expands them
refused_at_once "without $soname" 3000 "$tmp/err" \
  timeout 20 unshare -m sh -c 'mount --bind /dev/null "$0" && exec "$@"' "$library" \
  env -i VIRVELIN='C:\' VUFFEL_DRIVE_C="$tmp/home" "$door" /N1 --no-screen \
  "--com1=listen:$host:$port,ws" </dev/null >"$tmp/out"
grep -qF "VUFFEL_COM1: $soname (for WebSocket lines) could not be loaded: " "$tmp/err" ||
  fail "not the loader's reason: $(cat "$tmp/err")"
cmp -s "$tmp/before" "$tmp/home/NODE1/DOOR.SYS" || fail "DOOR.SYS changed"
finish "line ws without $which"
