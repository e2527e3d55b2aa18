#!/usr/bin/env bash
# Runs a command in a private mount namespace whose /etc/resolv.conf points at
# loopback, where no name server listens: names outside /etc/hosts fail at
# once instead of being sent off this machine. The command sees
# LOOPBACK_RESOLVER=1 when this worked; without the rights for a namespace it
# runs as it is, with LOOPBACK_RESOLVER=0, and tests that need the isolation skip.
set -u
if [ "${LOOPBACK_RESOLVER:-}" = 1 ]; then exec "$@"; fi

conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
echo "nameserver 127.0.0.1" > "$conf"
echo "options timeout:1 attempts:1" >> "$conf"

for flags in "-m" "-r -m"; do
  # shellcheck disable=SC2086
  if unshare $flags true 2>/dev/null; then
    unshare $flags sh -c 'mount --bind "$1" /etc/resolv.conf || exit 125; shift; LOOPBACK_RESOLVER=1 exec "$@"' sh "$conf" "$@"
    rc=$?
    if [ "$rc" != 125 ]; then exit "$rc"; fi
  fi
done
echo "with-loopback-resolver: no private mount namespace here; running unisolated" >&2
LOOPBACK_RESOLVER=0 exec "$@"
