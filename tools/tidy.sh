#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the project's own C++
# sources (the libraries, their daemons and tools, the Python module; not the
# tests, benchmarks or fuzzers), every warning an error, one file per core.
#   tools/tidy.sh [BUILD_DIR]
# BUILD_DIR (default build-clang) is a configured clang build: its
# compile_commands.json gives each file's flags, and its generated headers
# must exist, so build it first (tools/test.sh --compiler clang does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-clang}

command -v clang-tidy >/dev/null || { echo "clang-tidy is not installed" >&2; exit 2; }
# The compilation database is written at configure time; asking for it again
# on a configured build only rewrites that file.
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
[[ -f $build/compile_commands.json ]] || { echo "$build/compile_commands.json missing" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.cpp' | grep -Ev '^(tests|bench|fuzz)/')
[[ ${#files[@]} -gt 0 ]] || { echo "no C++ sources found" >&2; exit 2; }

start=$SECONDS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' >"$log" 2>&1 ||
  status=1
# clang-tidy counts the warnings it suppressed outside the header filter on
# standard error; only the findings matter.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter=' "$log" || true
echo "tidy: ${#files[@]} files in $((SECONDS - start)) s$( ((status)) && echo ', findings above')"
exit $status
