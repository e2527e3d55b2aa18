#!/usr/bin/env bash
# A Windows serial program under Wine on the Linux edition's port: the Linux
# dormestsample runs as a service presenting COM5 as a pty, the Wine prefix's
# dosdevices/com5 names that path, and the Windows program opens COM5.
# Usage: wine-linux-port-test.sh LINUX_BUILD_DIR PROGRAM.exe
# (run by wine-run-with-station.sh, which gives STATION_ADDRESS)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
linux=$1 program=$2

work=$(mktemp -d)
link="$WINEPREFIX/dosdevices/com5"
saved=""
[ -L "$link" ] && saved=$(readlink "$link")
cleanup() {
  [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -f "$link"
  [ -n "$saved" ] && ln -s "$saved" "$link"
  rm -rf "$work"
}
trap cleanup EXIT

export QUENMAR_REGISTRY="$work/registry.reg"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]\n"ImagePath"="%s"\n\n' \
  "$linux/driver/libdormest.so" > "$QUENMAR_REGISTRY"
"$linux/applet/qatconfig" set serial ComPortName=COM5 HostAddress="$STATION_ADDRESS" UserName=wine Password=- \
  SilentMode=1 <<< tunnel >/dev/null
QUENMAR_SERVICE_MANAGER=1 "$linux/tunnel/dormestsample" --port-dir "$work/ports" 2> "$work/journal" &
service_pid=$!
for _ in $(seq 200); do [ -e "$work/ports/COM5" ] && break; sleep 0.05; done
[ -e "$work/ports/COM5" ] || { cat "$work/journal"; echo "the port did not appear" >&2; exit 1; }

# What a user does once: the prefix's COM5 is the Linux port.
rm -f "$link"
ln -s "$work/ports/COM5" "$link"
set +e
wine "$program" COM5 </dev/null
status=$?
set -e
echo "--- the Linux service's journal:"
cat "$work/journal"
exit "$status"
