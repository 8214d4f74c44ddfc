#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need (listed in
# tools/packages.txt). Idempotent: packages already present are skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t packages < <(grep -v '^\s*$' "$here/packages.txt")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi

# The browser tests' driver, from npm. Debian's npm conflicts with a nodejs
# that brings its own npm, so it is installed only where npm is missing.
if ! command -v npm >/dev/null; then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y nodejs npm
fi
browser="$here/../tests/framewatch/browser"
if [[ ! "$browser/node_modules/.package-lock.json" -nt "$browser/package-lock.json" ]]; then
  npm ci --prefix "$browser" --no-audit --no-fund
fi
