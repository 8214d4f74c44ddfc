#!/bin/sh
# Runs the scene-family table: precision, recall and F1 of the rule events of
# framewatch's analysis and of the OpenCV MOG2 pipeline, per family and over
# all, on the training seeds or the held-out seeds (the default).
#
#   bench/framewatch/family_scores.sh [BUILD_DIR] [training|held-out]
#
# Single-threaded; the held-out table (210 scenes) takes some minutes.
set -eu
build=${1:-build}
set_name=${2:-held-out}
cmake --build "$build" --target framewatch_family_scores >/dev/null
exec "$build/bench/framewatch/framewatch_family_scores" --set "$set_name"
