#!/usr/bin/env bash
# connect:NAME:PORT whose name server never answers: the name's lookup is
# bound by the connect's 5 seconds (the resolver alone would wait 30 s a
# try), so the port fails to open within them: exit code 99, the door's
# report and the lookup's reason on standard error, DOOR.SYS as it was.
# listen:NAME:PORT's lookup has the same bound. A
# SIGTERM or SIGHUP during the lookup ends the door at once as a lost
# carrier, exit code 0. No lookup is left running after the door.
#
# The name server is a silent UDP listener on a loopback address, named by
# a resolv.conf bind-mounted over the system's in a mount namespace of the
# door's own (unshare -m): root only (elsewhere a skip, with the reason),
# and nothing leaves the machine.
set -u
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
lib="${VUFFEL_SOURCE_DIR:?}/tests/e2e/lib"
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/checks.sh"
((EUID == 0)) || skip "a resolv.conf of the door's own takes root (a bind mount in a mount namespace)"
unshare -m true 2>/dev/null || skip "no mount namespaces here (unshare -m fails) for a resolv.conf of the door's own"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/line_lookup.XXXXXX")"
dns_pid=""
tag="VUFFEL_LOOKUP_TEST=$$.$RANDOM"
cleanup() {
  [[ -n $dns_pid ]] && kill "$dns_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

python3 "$lib/silent_dns.py" "$tmp/dns" &
dns_pid=$!
for _ in $(seq 100); do [[ -s $tmp/dns ]] && break; sleep 0.05; done
[[ -s $tmp/dns ]] || { fail "the silent name server did not start"; finish "line lookup"; }
printf 'nameserver %s\noptions timeout:30 attempts:1\n' "$(cat "$tmp/dns")" >"$tmp/resolv.conf"
name=bbs.example.org

# The door for home $1 on line $2 (connect:$name:23 when empty), as a host
# starts it, in its own mount namespace; the rest of the arguments go to
# it. It becomes the door, so call it in a subshell.
door_in_namespace() {
  local home=$1 line=${2:-connect:$name:23}
  shift 2
  # shellcheck disable=SC2016 # the inner shell expands them
  exec unshare -m sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$tmp/resolv.conf" \
    env -i "$tag" VIRVELIN='C:\' VUFFEL_DRIVE_C="$tmp/$home/home" "$door" /N1 \
    "--com1=$line" "$@" </dev/null >/dev/null 2>"$tmp/$home/err"
}

# $1: what ran. Fails when a process of the door's (its lookup) outlives it.
no_lookup_left() {
  local left
  left=$(grep -lsF "$tag" /proc/[0-9]*/environ 2>/dev/null | head -3)
  [[ -z $left ]] || fail "$1: a process of the door's is still running: $left"
}

queries() { wc -l <"$tmp/dns.queries" 2>/dev/null || echo 0; }

# The time runs out: the report within the 5 seconds (and a moment for the
# door to start and end), not the resolver's 30; for connect: and listen:.
for kind in connect listen; do
  home=bound-$kind
  remote_home "$tmp/$home"
  asked=$(queries)
  start=${EPOCHREALTIME/./}
  (door_in_namespace "$home" "$kind:$name:2323") &
  door_pid=$!
  for _ in $(seq 400); do kill -0 "$door_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$door_pid" 2>/dev/null && fail "$home: the door still ran after 40 s"
  wait "$door_pid"
  rc=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  ((rc == 99)) || fail "$home: exit code $rc, want 99: $(cat "$tmp/$home/err")"
  ((took >= 5000 && took < 6500)) || fail "$home: the door gave up after $took ms, want 5 to 6.5 s"
  grep -q "^Can't open com port: 1\$" "$tmp/$home/err" || fail "$home: no fatal report: $(cat "$tmp/$home/err")"
  grep -qF "VUFFEL_COM1: $name: no answer from the name service within 5000 ms" "$tmp/$home/err" ||
    fail "$home: not the lookup's reason: $(cat "$tmp/$home/err")"
  (($(queries) > asked)) || fail "$home: the name server was never asked"
  cmp -s "$tmp/$home/before" "$tmp/$home/home/NODE1/DOOR.SYS" || fail "$home: DOOR.SYS changed"
  no_lookup_left "$home"
done

# A signal while the name server is being asked: the door ends at once.
for sig in TERM HUP; do
  remote_home "$tmp/$sig"
  asked=$(queries)
  (door_in_namespace "$sig" "") &
  door_pid=$!
  for _ in $(seq 100); do (($(queries) > asked)) && break; sleep 0.02; done
  if (($(queries) == asked)); then
    fail "SIG$sig: the door never asked the name server: $(cat "$tmp/$sig/err")"
    kill -KILL "$door_pid"
    wait "$door_pid"
    continue
  fi
  sleep 0.3 # well inside the lookup
  kill "-$sig" "$door_pid"
  sent=${EPOCHREALTIME/./}
  for _ in $(seq 100); do kill -0 "$door_pid" 2>/dev/null || break; sleep 0.01; done
  took=$(((${EPOCHREALTIME/./} - sent) / 1000))
  if kill -0 "$door_pid" 2>/dev/null; then
    fail "SIG$sig: the door still runs a second after the signal"
    kill -KILL "$door_pid"
  fi
  wait "$door_pid"
  rc=$?
  ((rc == 0)) || fail "SIG$sig: exit code $rc, want 0 as for a lost carrier: $(cat "$tmp/$sig/err")"
  ((took < 500)) || fail "SIG$sig: the door took $took ms to end"
  ! grep -q "Can't open com port" "$tmp/$sig/err" || fail "SIG$sig: reported as a port that failed"
  cmp -s "$tmp/$sig/before" "$tmp/$sig/home/NODE1/DOOR.SYS" || fail "SIG$sig: DOOR.SYS changed"
  no_lookup_left "SIG$sig"
done

finish "line lookup"
