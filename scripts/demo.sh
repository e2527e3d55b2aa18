#!/usr/bin/env bash
# The system's main job against the built-in station simulator: starts the
# station on loopback (echoing, with one user), sets up the serial tunnel
# for it with `qatconfig set` (SilentMode on), runs dormestsample as a
# service presenting COM5 as a pseudo-terminal, and has an ordinary Linux
# program (Python's serial module) open that path, send each line and print
# what the station echoes. Extra arguments are the lines to send.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

echo "demo: checking the packages the demo needs"
bash scripts/setup.sh demo
work=$(mktemp -d)
trap 'kill "${service_pid:-}" "${station_pid:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

echo "demo: building the station simulator, dormestsample, its driver and qatconfig in build/linux" \
     "(a minute or two the first time)"
if ! { cmake -S . -B build/linux -G Ninja &&
       cmake --build build/linux --target quenmar-station dormestsample dormest qatconfig qatconfig_applet; } \
     > "$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "demo: the build failed (its output is above)" >&2
  exit 1
fi
echo "demo: built"

build/linux/station/quenmar-station --user demo:tunnel --peer echo > "$work/station.log" &
station_pid=$!
address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening //p' "$work/station.log")
  [ -n "$address" ] && break
  sleep 0.1
done
[ -n "$address" ] || { echo "demo: the station simulator did not start" >&2; exit 1; }
echo "station simulator listening on $address"

# The driver's service key as installation leaves it; the tunnel's settings
# as a person sets them, with the settings applet's own rules.
export QUENMAR_REGISTRY="$work/registry.reg"
cat > "$QUENMAR_REGISTRY" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\dormest]
"ImagePath"="$root/build/linux/driver/libdormest.so"

REG
# The password on standard input: it is never in a command line others see.
echo tunnel | build/linux/applet/qatconfig set serial ComPortName=COM5 HostAddress="$address" UserName=demo \
  Password=- SilentMode=1 > /dev/null
echo "tunnel set up: COM5 to $address as demo (qatconfig show lists it)"

# The tunnel service, as systemd would run it; its journal goes to a file.
ports="$work/ports"
QUENMAR_SERVICE_MANAGER=1 build/linux/tunnel/dormestsample --port-dir "$ports" 2> "$work/journal.log" &
service_pid=$!
for _ in $(seq 100); do
  [ -e "$ports/COM5" ] && break
  sleep 0.1
done
[ -e "$ports/COM5" ] || { cat "$work/journal.log" >&2; echo "demo: the port did not appear" >&2; exit 1; }
echo "COM5 is presented at $ports/COM5 -> $(readlink "$ports/COM5")"

if [ "$#" -eq 0 ]; then
  set -- "hello, station" "the quick brown fox jumps over the lazy dog" "0123456789"
fi
echo "--- a Linux program (python3-serial) opens $ports/COM5 and sends each line:"
status=0
/usr/bin/python3 - "$ports/COM5" "$@" <<'PY' || status=$?
import sys
import serial

path, lines = sys.argv[1], sys.argv[2:]
with serial.Serial(path, 115200, timeout=5) as port:
    for line in lines:
        data = (line + "\n").encode()
        port.write(data)
        back = port.read(len(data))
        print("sent:     " + line)
        print("received: " + back.decode(errors="replace").rstrip("\n"))
        if back != data:
            print("demo: the echo differs from what was sent", file=sys.stderr)
            sys.exit(1)
PY

kill -TERM "$service_pid"
wait "$service_pid" || status=$?
service_pid=""
echo "--- the tunnel service's journal:"
cat "$work/journal.log"
echo "--- the station simulator saw:"
sed -n '2,$p' "$work/station.log"
exit "$status"
