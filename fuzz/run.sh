#!/usr/bin/env bash
# A fuzzing campaign: builds the fuzz targets (clang, build/fuzz) and runs
# one of them for SECONDS (default 600) on its seed corpus, keeping what it
# finds in build/fuzz/found/TARGET. Crashes are written to the current
# directory; add the reproducer to fuzz/corpus/TARGET once it is fixed.
# Usage: fuzz/run.sh TARGET [SECONDS]   (TARGET: fuzz_http_answer, fuzz_base64,
#        fuzz_password, fuzz_registry_text, fuzz_lon_frames, fuzz_connection_list)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/run.sh TARGET [SECONDS]}
seconds=${2:-600}
bash "$root/scripts/setup.sh" >/dev/null
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DFUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$root/build/fuzz" --target "$target"
found="$root/build/fuzz/found/$target"
mkdir -p "$found"
exec "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$found" "$root/fuzz/corpus/$target"
