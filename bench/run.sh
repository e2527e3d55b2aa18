#!/usr/bin/env bash
# The benchmarks: builds a release tree (build/release) and prints our
# tunnel's figures beside socat's and raw TCP's. Installs what is missing
# (socat among it) first.
# Usage: bench/run.sh [--runs N] [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh > /dev/null
mkdir -p build
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
       cmake --build build/release --target quenmar-bench; } > build/release-build.log 2>&1; then
  cat build/release-build.log >&2
  echo "bench: the build failed (its output is above)" >&2
  exit 1
fi
exec build/release/bench/quenmar-bench "$@"
