#!/usr/bin/env bash
# The door as a service, as examples/ ships it: the systemd socket unit and
# its service template pass `systemd-analyze verify` (the door's path in
# ExecStart= made the installed one's), with nothing said at all, and a
# copy with a misspelt directive does not (so the check can fail); the
# socket takes one door a connection with a bound on how many; the service
# runs the door with the line on the connection, no drop file, no screen and
# a log; the inetd line runs the same command, and make web-demo the same
# options under systemd-socket-activate.
# e2e-cost: 5
set -euo pipefail
door="${VUFFEL_DOOR:-${VUFFEL_BUILD_DIR:?}/src/vuffel}"
source_dir="${VUFFEL_SOURCE_DIR:?}"
units="$source_dir/examples/systemd"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing (Debian's systemd)" >&2; exit 1; }
[[ -x $door ]] || { echo "the door is not built at $door" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/service_units.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
check() {  # check WHAT COMMAND...: counts it, and says what failed
  local what="$1"
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $what" >&2; failed=$((failed + 1)); fi
}

# verify DIR: systemd-analyze's word on the units there, empty when all is well.
verify() {
  (cd "$1" && systemd-analyze verify --man=no ./vuffel.socket ./vuffel@.service ./vuffel@1.service 2>&1) || true
}
mkdir "$tmp/ok" "$tmp/bad"
sed "s|^ExecStart=/usr/local/bin/vuffel |ExecStart=$(realpath "$door") |" "$units/vuffel@.service" >"$tmp/ok/vuffel@.service"
cp "$units/vuffel.socket" "$tmp/ok/"
grep -q "^ExecStart=$(realpath "$door") " "$tmp/ok/vuffel@.service" || { echo "no ExecStart= of /usr/local/bin/vuffel" >&2; exit 1; }
said="$(verify "$tmp/ok")"
check "systemd-analyze verify says nothing: $said" test -z "$said"
cp "$tmp/ok/"* "$tmp/bad/"
sed -i 's/^ProtectSystem=strict$/ProtectSystem=strikt/' "$tmp/bad/vuffel@.service"
check "a misspelt value is reported" grep -q "strikt" <<<"$(verify "$tmp/bad")"

value() { sed -n "s/^$2=//p" "$units/$1"; }
check "Accept=yes" test "$(value vuffel.socket Accept)" = yes
check "a MaxConnections= bound" grep -Eq '^[1-9][0-9]*$' <<<"$(value vuffel.socket MaxConnections)"
for d in DynamicUser=yes ProtectSystem=strict NoNewPrivileges=yes PrivateTmp=yes StandardInput=socket \
         StandardOutput=socket LogsDirectory=vuffel; do
  check "$d in vuffel@.service" grep -qx "$d" "$units/vuffel@.service"
done
command_line="$(value vuffel@.service ExecStart)"
for option in --com1=stdio,ws --caller= --no-screen --log=/var/log/vuffel/; do
  check "ExecStart= has $option" grep -qF -- " $option" <<<"$command_line"
done
# inetd's fields: service, type, protocol, wait, user, program, argv[0], arguments.
inetd_line="$(grep -v '^#' "$source_dir/examples/inetd.conf" | grep .)"
inetd_command="$(awk '{ printf "%s", $6; for (i = 8; i <= NF; i++) printf " %s", $i }' <<<"$inetd_line")"
check "the inetd line runs the service's command ($inetd_command)" test "$inetd_command" = "$command_line"
check "inetd starts a door a connection" grep -Eq '^[^ ]+ stream tcp nowait' <<<"$inetd_line"
# make web-demo: the same options under systemd-socket-activate, its log
# in the build folder.
demo="$(make -s -n -C "$source_dir" web-demo WEB_PORT=8023 2>/dev/null | tr -d '\\"' | tr '\n' ' ' |
  grep -o 'systemd-socket-activate --inetd --accept [^ ]* *[^ ]*/vuffel [^;]*--log=[^ ]*')" || true
demo_options="$(sed 's/^.*\/vuffel //; s/--log=[^ ]*/--log=/; s/  */ /g; s/ $//' <<<"$demo")"
unit_options="$(sed 's/^[^ ]* //; s/--log=[^ ]*/--log=/' <<<"$command_line")"
check "make web-demo runs the service's options ($demo_options)" test "$demo_options" = "$unit_options"
check "make web-demo listens under systemd-socket-activate --accept" grep -q -- "--listen=127.0.0.1:8023 " <<<"$demo"
echo "service_units: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
