#!/usr/bin/env bash
# Sets up, builds (Release) and runs every test.
#   tools/test.sh [--sanitize] [--compiler gcc|clang]
#     (nothing)    Release build
#     --sanitize   AddressSanitizer + UBSan build (Debug)
#     --compiler   the C and C++ compilers: gcc (the default, CMake's own
#                  choice: cc and c++) or clang (clang and clang++)
# The build folder is build/ or build-asan/, with -clang appended for clang.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sanitize=0
compiler=gcc
while (($#)); do
  case $1 in
    --sanitize) sanitize=1 ;;
    --compiler)
      compiler=${2:-}
      shift
      ;;
    *)
      echo "usage: $0 [--sanitize] [--compiler gcc|clang]" >&2
      exit 2
      ;;
  esac
  shift
done

if ((sanitize)); then
  build_dir=build-asan
  extra=(-DCMAKE_BUILD_TYPE=Debug -DWL_SANITIZE=ON -DWL_BUILD_BENCH=OFF)
else
  build_dir=build
  extra=(-DCMAKE_BUILD_TYPE=Release)
fi
case $compiler in
  gcc) ;; # CMake's default, cc and c++: GCC on Debian
  clang)
    build_dir+=-clang
    extra+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    ;;
  *)
    echo "$0: --compiler takes gcc or clang, not '$compiler'" >&2
    exit 2
    ;;
esac

tools/setup.sh
cmake -S . -B "$build_dir" "${extra[@]}"
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
