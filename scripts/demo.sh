#!/usr/bin/env bash
# The system's main job against the built-in station simulator: starts the
# station on loopback (echoing, with one user), sets up the serial tunnel
# for it with `qatconfig set` (SilentMode on), and runs dormestsample in
# console mode beside a small serial application that sends lines through the virtual COM port and
# prints what the station echoes. Extra arguments are the lines to send.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh >/dev/null
cmake -S . -B build/linux -G Ninja >/dev/null
cmake --build build/linux --target quenmar-station quenmar-demo dormest qatconfig >/dev/null

work=$(mktemp -d)
station_out="$work/station.out"
trap 'kill "${station_pid:-}" 2>/dev/null; wait "${station_pid:-}" 2>/dev/null; rm -rf "$work"' EXIT

build/linux/station/quenmar-station --user demo:tunnel --peer echo > "$station_out" &
station_pid=$!
address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening //p' "$station_out")
  [ -n "$address" ] && break
  sleep 0.1
done
[ -n "$address" ] || { echo "the station simulator did not start" >&2; exit 1; }
echo "station simulator listening on $address"

# The driver's service key as installation leaves it; the tunnel's settings
# as a person sets them, with the settings applet's own rules.
export QUENMAR_REGISTRY="$work/registry.reg"
cat > "$QUENMAR_REGISTRY" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]
"ImagePath"="$root/build/linux/driver/libdormest.so"

REG
build/linux/applet/qatconfig set serial ComPortName=COM5 HostAddress="$address" UserName=demo Password=tunnel \
  SilentMode=1

if [ "$#" -eq 0 ]; then
  set -- "hello, station" "the quick brown fox jumps over the lazy dog" "0123456789"
fi
echo "--- PC: dormest loaded, dormestsample /console, application on \\\\.\\COM5"
status=0
build/linux/demo/quenmar-demo '\\.\COM5' "$@" || status=$?
echo "--- station simulator saw:"
sed -n '2,$p' "$station_out"
exit "$status"
