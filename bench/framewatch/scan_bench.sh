#!/usr/bin/env bash
# `framewatch scan` against the ffmpeg tool decoding and scaling the same file,
# side by side in one run, both pinned to one core.
#
#   bench/framewatch/scan_bench.sh BUILD_DIR [ROUNDS]
#
# The file: 768x576, 10 pictures per second, MPEG-4 (80 s, 800 pictures), made
# by ffmpeg's moving test source. Each round runs, one after the other:
#   framewatch scan FILE --size 320x240 --quiet         (decode, scale, analyse)
#   ffmpeg -threads 1 -i FILE -vf scale=320:240 -f null -   (decode, scale)
# and takes each one's CPU time (user + system) and peak resident memory.
# The machine is shared, so the figures are the median and range over the
# rounds, and the ratio is of the medians. Memory must stay flat: the same
# scan of a file four times as long must peak at about the same size.
set -euo pipefail

build=${1:?usage: scan_bench.sh BUILD_DIR [ROUNDS]}
rounds=${2:-5}
framewatch=$build/tools/framewatch/framewatch
[[ -x $framewatch ]] || { echo "no framewatch in $build (build the framewatch target)" >&2; exit 1; }
ffmpeg=$(command -v ffmpeg)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_file() {  # seconds path
  "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=768x576:rate=10" -t "$1" \
    -c:v mpeg4 -q:v 4 -g 30 -f avi "$2"
}
make_file 80 "$work/short.avi"
make_file 320 "$work/long.avi"

# CPU seconds (user + system) and peak resident kB of one command on core 0.
measure() {
  /usr/bin/time -f '%U %S %M' -o "$work/time" taskset -c 0 "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  awk '{printf "%.3f %d\n", $1 + $2, $3}' "$work/time"
}

# Median and range of a column of numbers.
summary() {
  sort -g | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f (range %.3f .. %.3f)", m, v[1], v[NR]}'
}
median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: >"$work/scan"
: >"$work/ffmpeg"
for ((round = 1; round <= rounds; ++round)); do
  measure "$framewatch" scan "$work/short.avi" --size 320x240 --quiet >>"$work/scan"
  measure "$ffmpeg" -nostdin -v error -threads 1 -i "$work/short.avi" -vf scale=320:240 -f null - >>"$work/ffmpeg"
done
long=$(measure "$framewatch" scan "$work/long.avi" --size 320x240 --quiet)

scan_cpu=$(cut -d' ' -f1 "$work/scan" | median)
ffmpeg_cpu=$(cut -d' ' -f1 "$work/ffmpeg" | median)
echo "file: 768x576, 10 fps, MPEG-4, 80 s (800 pictures); $rounds rounds on one core"
echo "scan   CPU s: $(cut -d' ' -f1 "$work/scan" | summary)   peak kB: $(cut -d' ' -f2 "$work/scan" | summary)"
echo "ffmpeg CPU s: $(cut -d' ' -f1 "$work/ffmpeg" | summary)   peak kB: $(cut -d' ' -f2 "$work/ffmpeg" | summary)"
awk -v s="$scan_cpu" -v f="$ffmpeg_cpu" 'BEGIN {
  printf "ratio scan / ffmpeg (medians): %.2f   scan speed: %.0f x real time\n", s / f, 80 / s}'
echo "ratio per round: $(paste -d' ' <(cut -d' ' -f1 "$work/scan") <(cut -d' ' -f1 "$work/ffmpeg") |
  awk '{print $1 / $2}' | summary)"
echo "scan of the 320 s file: CPU s $(cut -d' ' -f1 <<<"$long"), peak kB $(cut -d' ' -f2 <<<"$long")" \
  "(memory is flat when this matches the 80 s peak)"
