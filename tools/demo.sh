#!/usr/bin/env bash
# Sets up, builds and runs the demo, then serves its page (recording and
# events) on 127.0.0.1 until Ctrl-C. Options go to `framewatch demo`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target framewatch >/dev/null
exec build/tools/framewatch/framewatch demo --serve 127.0.0.1:8080 "$@"
