#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine:
#   setup.sh        everything the tests use (Wine, the Windows compilers, clang, ...)
#   setup.sh demo   only what the main job's demo needs (the Linux build, Python's serial module)
#   setup.sh package  what building the Debian package needs: the demo's, the
#                   manual pages' scdoc and dpkg-shlibdeps
# Safe to run again: it installs only what is missing, and says what.
set -euo pipefail
profile=${1:-all}
case "$profile" in
  all | demo | package) ;;
  *) echo "setup: unknown profile '$profile' (all, demo or package)" >&2; exit 2 ;;
esac

# The Linux build: its resource compiler needs the mingw-w64 C preprocessor
# and headers; configuring the tree needs GoogleTest's sources.
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev googletest
  gcc-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  libncurses-dev
  python3 python3-serial
)
if [ "$profile" = package ]; then
  packages+=(scdoc dpkg-dev)
fi
if [ "$profile" = all ]; then
  packages+=(
    g++-mingw-w64-i686
    wine wine32:i386
    xvfb
    socat
    clang libclang-rt-14-dev
    tmux
    imagemagick
    nsis
    scdoc groff-base
    dpkg-dev lintian
    systemd util-linux passwd
  )
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ "$profile" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: installing ${missing[*]} (a few minutes on a fresh machine)"
  log=$(mktemp)
  if ! { "${sudo_cmd[@]}" apt-get update -q && \
         "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; } > "$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup: the installation failed (apt's output is above)" >&2
    exit 1
  fi
  rm -f "$log"
elif [ "${need_update:-0}" = 1 ]; then
  "${sudo_cmd[@]}" apt-get update -q
fi

# The mingw-w64 g++ comes in two threading flavours; the posix one has std::thread.
for tool in g++ gcc; do
  alt="/usr/bin/i686-w64-mingw32-$tool-posix"
  if [ -x "$alt" ] && [ "$(readlink -f /usr/bin/i686-w64-mingw32-$tool)" != "$alt" ]; then
    "${sudo_cmd[@]}" update-alternatives --set "i686-w64-mingw32-$tool" "$alt" >/dev/null || true
  fi
done
echo "setup: all packages present ($profile)"
