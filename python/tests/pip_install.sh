#!/usr/bin/env bash
# Installs the project into a temporary prefix, then installs the Python
# package from a copy of python/ with pip (no build isolation, no index) into a
# virtual environment that sees the system's numpy, and uses it from there.
#   pip_install.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build_dir=$1 source_dir=$2 python=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/pip-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
cp -r "$source_dir" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
"$python" -m venv --system-site-packages "$work/venv"
if command -v ccache >/dev/null; then export CMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
CMAKE_PREFIX_PATH=$work/prefix "$work/venv/bin/python" -m pip install --no-build-isolation \
  --no-index --disable-pip-version-check "$work/src" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; exit 1; }

cd "$work"
"$work/venv/bin/python" - "$work/venv" <<'PY'
import os
import sys

import numpy as np

import watchlayer as wl

venv = sys.argv[1]
assert os.path.realpath(wl.__file__).startswith(os.path.realpath(venv)), wl.__file__
assert os.path.exists(os.path.join(os.path.dirname(wl.__file__), "__init__.pyi"))
mask = np.zeros((10, 10), np.uint8)
mask[2:4, 3:6] = 1
assert wl.find_objects(mask) == [wl.Object((3, 2, 6, 4), 6, 1)]
assert wl.volume_kind("/") == "Local Volume"
print("pip-installed watchlayer works:", wl.__file__)
PY
