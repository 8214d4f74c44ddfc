#!/usr/bin/env bash
# Sets up, builds (Release) and runs every test.
#   tools/test.sh              Release build in build/
#   tools/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build_dir=build
extra=()
if [[ ${1:-} == --sanitize ]]; then
  build_dir=build-asan
  extra=(-DCMAKE_BUILD_TYPE=Debug -DWL_SANITIZE=ON -DWL_BUILD_BENCH=OFF)
else
  extra=(-DCMAKE_BUILD_TYPE=Release)
fi

tools/setup.sh
cmake -S . -B "$build_dir" "${extra[@]}"
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
