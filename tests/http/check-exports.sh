#!/usr/bin/env bash
# Checks that the library exports exactly the library's functions, by their
# plain names. Usage: check-exports.sh linux|windows LIBRARY
set -euo pipefail
expected="addHeaderField
base64Decode
base64Encode
base64Free
freeHeaderList
freeResponse
getErrorMessage
httpClearLimits
httpConnect
httpSetLimits
newHeaderField
openHttpSocket
readResponse
socketReady
writeRequest"

case "$1" in
  linux)
    actual=$(nm -D --defined-only "$2" | awk '$2 == "T" { print $3 }' | sort) ;;
  windows)
    actual=$(i686-w64-mingw32-objdump -p "$2" |
      awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { print $NF }' | sort) ;;
  *) echo "usage: $0 linux|windows LIBRARY" >&2; exit 2 ;;
esac

if [ "$actual" != "$expected" ]; then
  echo "exports of $2 differ from the expected list:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "exports of $2: OK"
