# Sourced by the Wine test scripts: a 32-bit prefix (kernel drivers load only
# there) under the build tree, and a persistent wineserver so that services
# stay up between commands.
: "${WINEPREFIX:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix}"
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Everything Wine starts in the background is kept off the caller's output,
# which would otherwise stay open after the caller ends.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 < /dev/null
  wineserver -w
fi
wineserver -p >/dev/null 2>&1 < /dev/null || true

# Wine draws frames and captions itself (there is no window manager under
# Xvfb), so that screenshots show the dialogs as their templates describe.
if [ ! -f "$WINEPREFIX/.draws-own-frames" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 < /dev/null || true
  touch "$WINEPREFIX/.draws-own-frames"
fi

# A program that crashes ends at once with its backtrace on its standard
# error, instead of waiting behind a crash dialog that no one will answer.
if [ ! -f "$WINEPREFIX/.no-crash-dialog" ]; then
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 < /dev/null || true
  touch "$WINEPREFIX/.no-crash-dialog"
fi
