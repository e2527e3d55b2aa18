#!/usr/bin/env bash
# Runs a command (a Wine test under xvfb-run) while taking screenshots for
# it: a Windows test program asks for one by creating NAME.want in the
# directory named by SCREENSHOT_DIR_WINE; the whole screen is saved as
# NAME.png beside it (ImageMagick's import) and the request removed.
# Usage: wine-screenshots.sh DIR -- COMMAND [ARGS...]
set -euo pipefail
dir=$1
shift
[ "${1:-}" = "--" ] && shift
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export SCREENSHOT_DIR_WINE="Z:${dir//\//\\}"

watch() {
  while :; do
    for want in "$dir"/*.want; do
      [ -e "$want" ] || continue
      name=${want%.want}
      rm -f "$want"
      # Written aside and renamed: the program goes on once the PNG is there.
      import -window root "png:$name.part" 2>/dev/null || convert -size 1x1 xc:white "png:$name.part"
      mv -f "$name.part" "$name.png"
    done
    sleep 0.1
  done
}
watch &
watcher=$!
trap 'kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null || true' EXIT
"$@"
