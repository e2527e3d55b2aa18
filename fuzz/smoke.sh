#!/usr/bin/env bash
# A short fixed run of one fuzz target, so that no target rots: every seed
# of its corpus once (the large reproducers among them), then RUNS mutated
# inputs of up to 4 KiB grown from the small seeds. New inputs go to a
# scratch directory, never into the repository's corpus.
# Usage: smoke.sh TARGET CORPUS [RUNS]
set -euo pipefail
target=$1 corpus=$2 runs=${3:-2000}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$target" "$corpus"/* 2>&1 | tail -n 3
find "$corpus" -type f -size -4097c -exec cp {} "$scratch" \;
"$target" -runs="$runs" -max_len=4096 -print_final_stats=1 "$scratch" 2>&1 | tail -n 12
