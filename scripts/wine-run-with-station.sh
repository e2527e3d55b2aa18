#!/usr/bin/env bash
# Starts the station simulator on loopback, runs a Windows test program under
# Wine with the station's address as its first argument, and stops the station.
# Usage: wine-run-with-station.sh STATION [STATION ARGS...] -- PROGRAM [ARGS...]
# A PROGRAM that is no .exe (another of these scripts) runs as it is, with the
# address in STATION_ADDRESS, which Wine hands on to the Windows programs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"

station=("$1"); shift
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do station+=("$1"); shift; done
[ "$#" -gt 1 ] || { echo "usage: $0 STATION [ARGS...] -- PROGRAM [ARGS...]" >&2; exit 2; }
shift
program=("$@")

out=$(mktemp)
log=$(mktemp)
"${station[@]}" > "$out" &
station_pid=$!
# The station stops cleanly on SIGTERM (exit 0); any other end of it (a
# crash) fails the test, saying so.
stop_station() {
  local status=0
  kill "$station_pid" 2>/dev/null || true
  wait "$station_pid" 2>/dev/null || status=$?
  rm -f "$out" "$log"
  if [ "$status" -ne 0 ]; then
    echo "the station simulator ended with status $status instead of stopping cleanly" >&2
    exit "$status"
  fi
}
trap stop_station EXIT

address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening //p' "$out")
  [ -n "$address" ] && break
  kill -0 "$station_pid" 2>/dev/null || { echo "station did not start" >&2; exit 1; }
  sleep 0.1
done
[ -n "$address" ] || { echo "station did not report its address" >&2; exit 1; }

# Wine's own background processes inherit the program's output; a file keeps
# them off the caller's pipe, which would otherwise stay open after the test.
export STATION_ADDRESS="$address"
# The station's log, by the name a Windows program opens it with.
export STATION_LOG_WINE="Z:${out//\//\\}"
set +e
if [[ "${program[0]}" == *.exe ]]; then
  wine "${program[0]}" "$address" "${program[@]:1}" > "$log" 2>&1 < /dev/null
else
  "${program[@]}" > "$log" 2>&1 < /dev/null
fi
rc=$?
set -e
cat "$log"
exit "$rc"
