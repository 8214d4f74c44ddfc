#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (in build-fuzz/) and runs
# each for a bounded time on its generated seed corpus.
#   tools/fuzz.sh [SECONDS_PER_TARGET]      default 10
# Inputs found are kept in build-fuzz/fuzz/found/<target>, crashes in
# build-fuzz/fuzz/artifacts/. A run fails when any target finds a fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-10}
build=build-fuzz
targets=(rules_loader_fuzz zone_tests_fuzz media_clip_fuzz camera_requests_fuzz)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWL_FUZZ=ON -DBUILD_TESTING=OFF -DWL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  found=$build/fuzz/found/$target
  mkdir -p "$found" "$build/fuzz/artifacts"
  log=$build/fuzz/$target.log
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/fuzz/artifacts/$target-" "$found" "$build/fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: ${runs:-?} executions in ${seconds} s: $result"
done
exit "$status"
