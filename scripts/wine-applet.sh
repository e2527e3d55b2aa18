#!/usr/bin/env bash
# The settings applet under Wine (run under xvfb-run and wine-screenshots.sh):
#  1. a Win32 test program loads QATCONFIG.CPL, checks its answers and
#     resources, and drives its dialog by window handles;
#  2. what OK stored is checked with `wine reg query`;
#  3. `wine control QATCONFIG.CPL` (Wine's control panel, given the applet's
#     file) opens the same dialog, which the test program finds and cancels.
# Usage: wine-applet.sh QATCONFIG.CPL applet_wine_test.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
applet=$1 program=$2

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

serial='HKLM\System\CurrentControlSet\Services\dormest'
lon='HKLM\System\CurrentControlSet\Services\brox'
q() { wine reg "$@" >/dev/null 2>&1 </dev/null || true; }

# Both tunnel keys with only a port name each; no LonWorks entry.
for name in ComPortName LonPortName HostAddress UserName Password SilentMode LonTimeout; do
  q delete "$serial" /v "$name" /f
  q delete "$lon" /v "$name" /f
done
q delete 'HKLM\Software\LonWorks' /f
q add "$serial" /v ComPortName /t REG_SZ /d COM12 /f
q add "$lon" /v LonPortName /t REG_SZ /d LON3 /f

wine "$program" load "$(winepath -w "$applet")" </dev/null || fail "the test program"

# A value as `wine reg query` shows it: "TYPE DATA".
value() {
  wine reg query "$1" /v "$2" 2>/dev/null </dev/null | tr -d '\r' |
    awk -v n="$2" '{ line = $0; sub(/^[ \t]+/, "", line) }
                   index(line, n) == 1 { rest = substr(line, length(n) + 1); sub(/^[ \t]+/, "", rest)
                                            sub(/[ \t]+/, " ", rest); print rest }'
}
expect() {
  local got
  got=$(value "$1" "$2")
  [ "$got" = "$3" ] || fail "$1 $2: expected '$3', found '$got'"
}
expect "$serial" ComPortName "REG_SZ COM12"
expect "$serial" HostAddress "REG_SZ serial.example:8080"
expect "$serial" UserName "REG_SZ operator"
expect "$serial" SilentMode "REG_DWORD 0x1"
expect "$lon" LonPortName "REG_SZ LON3"
expect "$lon" HostAddress "REG_SZ lon.example:8081"
expect "$lon" LonTimeout "REG_DWORD 0xfa"
expect "$lon" SilentMode "REG_DWORD 0x0"
expect 'HKLM\Software\LonWorks\DeviceDrivers\LON3' "device name" 'REG_SZ \\.\LON3.0'
[ -n "$(value "$serial" Password)" ] || fail "no serial Password stored"

# Wine's control panel, given the applet's file, opens its one item.
wine control "$(winepath -w "$applet")" </dev/null >/dev/null 2>&1 &
panel=$!
wine "$program" control </dev/null || fail "the dialog opened by wine control"
for _ in $(seq 100); do kill -0 "$panel" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$panel" 2>/dev/null; then
  kill "$panel" 2>/dev/null || true
  fail "wine control did not end after the dialog closed"
fi
wait "$panel" 2>/dev/null || true

[ "$failures" -eq 0 ] && echo "applet under Wine: all checks passed"
exit $((failures > 0))
