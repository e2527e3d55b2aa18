#!/usr/bin/env bash
# The installer under Wine, as an administrator uses it: a silent install;
# the files, the services and the default settings (an existing setting
# kept); the serial tunnel end to end through the installed service; a
# silent uninstall that keeps the settings; a second install that finds
# them; a silent uninstall with /REMOVESETTINGS that leaves no file, service
# or key behind.
# Usage: wine-installer-test.sh SETUP.exe installed_service_wine_test.exe
# (run by wine-run-with-station.sh, which gives STATION_ADDRESS)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
setup=$1 test_program=$2

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
quiet() { "$@" >/dev/null 2>&1 </dev/null; }
value() {  # KEY NAME: the value's data, or nothing
  wine reg query "$1" /v "$2" 2>/dev/null </dev/null | tr -d '\r' | awk -v n="$2" '$1 == n { print $NF }'
}
key_exists() { wine reg query "$1" >/dev/null 2>&1 </dev/null; }
services='HKLM\System\CurrentControlSet\Services'
sys32="$WINEPREFIX/drive_c/windows/system32"
programs="$WINEPREFIX/drive_c/Program Files/Quenmar"
installed_files=("$sys32/drivers/dormest.sys" "$sys32/drivers/brox.sys" "$sys32/QATCONFIG.CPL"
                 "$programs/dormestsample.exe" "$programs/broxnet.exe" "$programs/quenmarHttp.dll"
                 "$programs/uninstall.exe")
our_keys=("$services\\dormest" "$services\\brox" "$services\\quenmar-serial" "$services\\quenmar-lon"
          "$services\\EventLog\\Application\\dormestsample" "$services\\EventLog\\Application\\broxnet"
          'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenmar')

# A fresh wineserver, and nothing of an earlier run or of the other Wine tests.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 </dev/null || true
for s in quenmar-serial quenmar-lon dormest brox; do quiet wine sc stop "$s" || true; quiet wine sc delete "$s" || true; done
for k in "${our_keys[@]}"; do quiet wine reg delete "$k" /f || true; done
rm -rf "$programs" "$sys32/drivers/dormest.sys" "$sys32/drivers/brox.sys" "$sys32/QATCONFIG.CPL"

# An administrator's earlier setting, which the install must keep.
quiet wine reg add "$services\\dormest" /v ComPortName /t REG_SZ /d COM29 /f

uninstall() {  # [OPTIONS...]: runs the uninstaller as Add/Remove Programs does, and waits for its end
  # It goes on from a copy of itself in the temporary folder, and the last
  # thing it does is remove its own folder.
  wine "$programs/uninstall.exe" /S "$@" </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
  for _ in $(seq 600); do
    [ -e "$programs" ] || break
    sleep 0.1
  done
  [ ! -e "$programs" ] || fail "the uninstaller did not remove $programs within 60 s"
}

echo "--- silent install"
wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
for f in "${installed_files[@]}"; do [ -f "$f" ] || fail "not installed: $f"; done
[ "$(value "$services\\dormest" Type)" = 0x1 ] || fail "dormest is not a kernel driver service"
[ "$(value "$services\\brox" Type)" = 0x1 ] || fail "brox is not a kernel driver service"
for s in quenmar-serial quenmar-lon; do
  [ "$(value "$services\\$s" Type)" = 0x110 ] || fail "$s is not an own-process service: $(value "$services\\$s" Type)"
  [ "$(value "$services\\$s" Start)" = 0x3 ] || fail "$s does not start on demand"
done
[ "$(value "$services\\quenmar-serial" DependOnService)" = dormest ] || fail "quenmar-serial does not depend on dormest"
[ "$(value "$services\\quenmar-lon" DependOnService)" = brox ] || fail "quenmar-lon does not depend on brox"
wine sc query quenmar-serial </dev/null 2>/dev/null | tr -d '\r' | grep -q STOPPED || fail "sc query does not show quenmar-serial"
[ "$(value "$services\\dormest" ComPortName)" = COM29 ] || fail "the install overwrote ComPortName"
[ "$(value "$services\\dormest" SilentMode)" = 0x0 ] || fail "no default SilentMode"
[ "$(value "$services\\brox" LonPortName)" = LON6 ] || fail "no default LonPortName"
[ "$(value "$services\\brox" LonTimeout)" = 0x5 ] || fail "no default LonTimeout"
key_exists 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenmar' || fail "not in Add/Remove Programs"

echo "--- the serial tunnel through the installed service"
wine "$test_program" quenmar-serial COM29 </dev/null || fail "the tunnel through the installed service"

echo "--- silent uninstall, keeping the settings"
uninstall
for f in "${installed_files[@]}"; do [ ! -e "$f" ] || fail "left behind: $f"; done
for s in quenmar-serial quenmar-lon dormest brox; do
  [ -z "$(value "$services\\$s" Type)" ] || fail "service left behind: $s"
done
[ "$(value "$services\\dormest" HostAddress)" = "$STATION_ADDRESS" ] || fail "the serial tunnel's settings were not kept"
[ "$(value "$services\\brox" LonPortName)" = LON6 ] || fail "the LON tunnel's settings were not kept"

echo "--- a second install finds them"
wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the second install failed"
[ "$(value "$services\\dormest" HostAddress)" = "$STATION_ADDRESS" ] || fail "the second install lost HostAddress"
[ "$(value "$services\\dormest" ComPortName)" = COM29 ] || fail "the second install lost ComPortName"

echo "--- silent uninstall with /REMOVESETTINGS"
uninstall /REMOVESETTINGS
for f in "${installed_files[@]}"; do [ ! -e "$f" ] || fail "left behind: $f"; done
[ ! -e "$programs" ] || fail "left behind: $programs"
for k in "${our_keys[@]}"; do ! key_exists "$k" || fail "key left behind: $k"; done
for s in quenmar-serial quenmar-lon dormest brox; do
  ! wine sc query "$s" </dev/null 2>/dev/null | tr -d '\r' | grep -q STATE || fail "service left behind: $s"
done

echo "--- $failures failure(s)"
[ "$failures" -eq 0 ]
