#!/usr/bin/env bash
# Does what a user does with installed libraries: installs the build into a
# temporary prefix that is not on the loader's path, makes a virtual
# environment of the Debian interpreter that sees the system's numpy, builds
# the package there with `pip install --no-build-isolation` against the
# prefix (found through CMAKE_PREFIX_PATH and the libraries' CMake package
# configs), then imports it in a fresh process with no LD_LIBRARY_PATH or
# PYTHONPATH and runs the filters, a zone test and a volume query. The
# libraries must be loaded from the prefix: the module's run path names the
# prefix's library folder, and the libraries' own run path ($ORIGIN) lets
# framepipe find camlink beside it.
#
#   pip_install.sh --build-dir DIR --source-dir PYTHON_DIR --python /usr/bin/python3
set -euo pipefail

build_dir='' source_dir='' python=''
while (($#)); do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --source-dir) source_dir=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ -n $build_dir && -n $source_dir && -n $python ]] ||
  { echo "usage: $0 --build-dir DIR --source-dir PYTHON_DIR --python PYTHON" >&2; exit 2; }

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pip-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install $build_dir"; }

# pip builds in the folder it is given; a copy keeps the source tree clean.
cp -r "$source_dir" "$work/package"
rm -rf "$work/package/build" "$work/package"/*.egg-info

"$python" -m venv --system-site-packages "$work/venv" >"$work/venv.log" 2>&1 ||
  { cat "$work/venv.log"; fail "$python -m venv --system-site-packages"; }

# When the project is built through ccache, so is the package: relative to
# the temporary folder its paths are the same on every run.
ccache_env=()
if [[ -n ${CMAKE_CXX_COMPILER_LAUNCHER:-} ]]; then
  ccache_env=(CCACHE_BASEDIR="$work")
fi
(cd "$work" && env -u LD_LIBRARY_PATH -u PYTHONPATH "${ccache_env[@]}" CMAKE_PREFIX_PATH="$prefix" \
  venv/bin/python -m pip install --no-build-isolation --no-index --no-cache-dir ./package) \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install --no-build-isolation"; }

cat >"$work/check.py" <<'PY'
import os
import sys

import numpy as np
import watchlayer as wl

prefix, venv = sys.argv[1], sys.argv[2]
assert os.path.realpath(wl.__file__).startswith(os.path.realpath(venv) + os.sep), wl.__file__

# The libraries in use are the prefix's, camlink included (framepipe needs it).
with open("/proc/self/maps") as maps:
    mapped = {line.split()[-1] for line in maps if ".so" in line}
for lib in ("libframepipe.so", "libcamlink.so", "libpixsift.so", "libzonetest.so",
            "libdiskkind.so"):
    paths = [p for p in mapped if os.path.basename(p).startswith(lib)]
    assert paths and all(os.path.realpath(p).startswith(os.path.realpath(prefix) + os.sep)
                         for p in paths), (lib, paths)

# A square moving over a still floor: the model finds it where it was drawn.
height, width = 120, 160
floor = np.full((height, width, 3), 100, np.uint8)
model = wl.BackgroundModel(width, height)
model.prime(*wl.rgb_to_ycbcr(floor))
for _ in range(5):
    model.update(*wl.rgb_to_ycbcr(floor))
frame = floor.copy()
frame[40:60, 70:90] = (230, 30, 30)
foreground, _ = model.update(*wl.rgb_to_ycbcr(frame))
objects = wl.find_objects(foreground)
assert [(o.box, o.area) for o in objects] == [((70, 40, 90, 60), 400)], objects

assert wl.is_inside((70, 40, 90, 60), [(0, 0), (160, 0), (160, 120), (0, 120)])
assert wl.volume_kind(venv) == "Local Volume", wl.volume_kind(venv)
print("ok", objects[0].box)
PY

output=$(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 \
  "$work/venv/bin/python" "$work/check.py" "$prefix" "$work/venv" 2>&1) ||
  { echo "$output"; fail "the pip-installed package does not import and run in a fresh interpreter"; }
echo "$output"
echo "pip install --no-build-isolation: the package imports and runs against $prefix/lib"
