#!/usr/bin/env bash
# Loads a kernel driver into the 32-bit Wine prefix, runs a Windows test
# program, and unloads the driver again.
# Usage: wine-run-driver.sh DRIVER.sys SERVICE [NAME=VALUE ...] -- PROGRAM [ARGS...]
# Each NAME=VALUE becomes a REG_SZ value of the driver's service key (a
# value that is all digits becomes a REG_DWORD).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"

driver=$1 service=$2
shift 2
values=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do values+=("$1"); shift; done
[ "$#" -gt 1 ] || { echo "usage: $0 DRIVER SERVICE [NAME=VALUE...] -- PROGRAM [ARGS...]" >&2; exit 2; }
shift
program=("$@")

log=$(mktemp)
out=$(mktemp)
quiet() { "$@" >>"$log" 2>&1 </dev/null; }
# The program's output is shown even when the run is cut short.
trap 'cat "$out"; quiet wine sc stop "$service" || true; rm -f "$log" "$out"' EXIT

# A fresh wineserver: nothing left over from an earlier run's drivers.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 </dev/null || true

drivers="$WINEPREFIX/drive_c/windows/system32/drivers"
mkdir -p "$drivers"
cp "$driver" "$drivers/$service.sys"
key="HKLM\\System\\CurrentControlSet\\Services\\$service"
quiet wine sc stop "$service" || true
quiet wine sc delete "$service" || true
quiet wine sc create "$service" type= kernel start= demand "binPath=" "C:\\windows\\system32\\drivers\\$service.sys"
for v in "${values[@]}"; do
  name=${v%%=*} value=${v#*=}
  if [[ "$value" =~ ^[0-9]+$ ]]; then
    quiet wine reg add "$key" /v "$name" /t REG_DWORD /d "$value" /f
  else
    quiet wine reg add "$key" /v "$name" /t REG_SZ /d "$value" /f
  fi
done
if ! quiet wine sc start "$service"; then
  cat "$log"
  echo "the driver $service did not start" >&2
  exit 1
fi

set +e
wine "${program[@]}" >"$out" 2>&1 </dev/null
rc=$?
set -e
exit "$rc"
