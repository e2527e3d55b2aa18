#!/usr/bin/env bash
# The command that runs all the tests: installs what is missing, builds the
# Linux targets (plain, AddressSanitizer+UndefinedBehaviorSanitizer,
# ThreadSanitizer) and the 32-bit Windows target, runs the Linux tests in the
# three builds and the Windows tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
configure() {  # build-dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

configure build/linux
configure build/linux-asan -DSANITIZE=address
configure build/linux-tsan -DSANITIZE=thread
cmake --build build/linux -j "$jobs"
configure build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DSTATION_EXE="$root/build/linux/station/quenmar-station"
cmake --build build/windows -j "$jobs"
cmake --build build/linux-asan -j "$jobs"
cmake --build build/linux-tsan -j "$jobs"
# The fuzz targets, with clang: a short smoke run of each on its corpus.
configure build/fuzz -DFUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

status=0
failed_dirs=()
for dir in build/linux build/linux-asan build/linux-tsan build/windows build/fuzz; do
  echo "=== tests in $dir"
  if ! ctest --test-dir "$dir" --timeout 600 --output-on-failure -j "$jobs"; then
    status=1
    failed_dirs+=("$dir")
  fi
done
# Whatever Wine still runs in the tests' prefix, also after a test that timed out.
bash scripts/wine-stop.sh
if [ "$status" -ne 0 ]; then
  echo "=== what failed"
  for dir in "${failed_dirs[@]}"; do bash scripts/failure-summary.sh "$dir"; done
fi
exit "$status"
