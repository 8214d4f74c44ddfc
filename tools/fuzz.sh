#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (in build-fuzz/) and runs
# each for a bounded time on its generated seed corpus.
#   tools/fuzz.sh [SECONDS_PER_TARGET]      default 10, a fresh random seed each run
#   tools/fuzz.sh --runs N                  N inputs per target from seed 1: the same
#                                           inputs every time, so a result can be repeated
# Inputs found are kept in build-fuzz/fuzz/found/<target>, crashes in
# build-fuzz/fuzz/artifacts/. A run fails when any target finds a fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
limit=(-max_total_time="${1:-10}")
what="${1:-10} s"
if [[ ${1:-} == --runs ]]; then
  limit=(-runs="${2:?--runs needs a count}" -seed=1)
  what="seed 1, at most ${2} inputs"
fi
build=build-fuzz
targets=(rules_loader_fuzz zone_tests_fuzz media_clip_fuzz camera_requests_fuzz pixsift_paths_fuzz web_request_fuzz)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWL_FUZZ=ON -DBUILD_TESTING=OFF -DWL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  found=$build/fuzz/found/$target
  # A repeatable run starts from the generated seeds alone, not from earlier finds.
  if [[ ${1:-} == --runs ]]; then found=$build/fuzz/repeat/$target; rm -rf "$found"; fi
  mkdir -p "$found" "$build/fuzz/artifacts"
  log=$build/fuzz/$target.log
  if "$build/fuzz/$target" "${limit[@]}" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/fuzz/artifacts/$target-" "$found" "$build/fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: ${runs:-?} executions ($what): $result"
done
exit "$status"
