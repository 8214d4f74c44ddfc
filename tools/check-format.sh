#!/usr/bin/env bash
# Checks that every C and C++ source the repository tracks matches
# .clang-format; lists the files that do not and exits 1. With --fix,
# formats them in place instead.
#
#   tools/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

# Every C and C++ source the repository tracks.
formatted=(.)

fix=0
case ${1:-} in
  --fix) fix=1 ;;
  '') ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 2; }
mapfile -t files < <(git ls-files -- "${formatted[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$')
[[ ${#files[@]} -gt 0 ]] || { echo "no C or C++ sources found" >&2; exit 2; }

if ((fix)); then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
unformatted=()
for file in "${files[@]}"; do
  clang-format --style=file --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]})); then
  echo "not formatted (tools/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files match .clang-format"
