#!/usr/bin/env bash
# Ends what Wine keeps running in the tests' prefix (the wineserver kept up
# with -p, the driver hosts winedevice.exe, services), so that the test
# command leaves the machine as it found it.
set -uo pipefail
: "${WINEPREFIX:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix}"
export WINEPREFIX
[ -d "$WINEPREFIX" ] || exit 0
# -k ends the server and every Wine process of the prefix with it.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
exit 0
