#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks every installed library
# (SONAME, package files, exported symbols of the libraries whose interface is
# listed below), then builds and runs two small consumers against the prefix:
# one through the CMake packages, one through pkg-config. The consumers carry
# a run path to the prefix's library folder, as a host installed there would,
# and run without LD_LIBRARY_PATH: the libraries must find each other. They
# link with --as-needed, as many systems do by default, so that a library's
# own dependencies are found through the library, not through the host.
# Finally a host asks for framepipe QUIET where FFmpeg's development files
# cannot be found: the package must be "not found", not stop the configure.
#
#   install_consumers.sh --build-dir DIR --libdir lib --includedir include \
#       --cc CC --cxx CXX --sanitize 0|1 LIBRARY...
set -euo pipefail

build_dir='' libdir_rel=lib includedir_rel=include cc=cc cxx=c++ sanitize=0
libs=()
while (($#)); do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --libdir) libdir_rel=$2; shift 2 ;;
    --includedir) includedir_rel=$2; shift 2 ;;
    --cc) cc=$2; shift 2 ;;
    --cxx) cxx=$2; shift 2 ;;
    --sanitize) sanitize=$2; shift 2 ;;
    *) libs+=("$1"); shift ;;
  esac
done
[[ -n $build_dir && ${#libs[@]} -gt 0 ]] || { echo "usage: $0 --build-dir DIR ... LIBRARY..." >&2; exit 2; }

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/install-consumers-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
libdir=$prefix/$libdir_rel
includedir=$prefix/$includedir_rel

san_flags=()
if [[ $sanitize == 1 ]]; then san_flags=("-fsanitize=address,undefined" -fno-omit-frame-pointer); fi

# The exact dynamic symbols of the libraries whose interface this test knows.
declare -A expected_exports=(
  [zonetest]="did_obj_cross is_obj_inside"
  [diskkind]="freeVolumeName getVolumeName getVolumeType"
  [pixsift]="BackgroundBlend BackgroundEdgeMask BackgroundLighting BoxBinImage ConvertAll FindObjects FreeInfoStructs HistogramRgb RGBtoCieL RGBtoYCbCr _Z12mergeObjectsPiiP20LabeledObjInfoStructii applyGaussianBlur cvCreatePixelBackgroundGMM cvReleasePixelBackgroundGMM cvSetPixelBackgroundGMM cvUpdatePixelBackgroundGMM cvUpdatePixelBackgroundGMMEx"
  [tracksift]="tracksift_create tracksift_create_from_file tracksift_event_json tracksift_event_name tracksift_events tracksift_feed tracksift_free tracksift_free_text tracksift_objects tracksift_objects_json"
  [camlink]="clkDelete clkGetDeviceName clkGetHeight clkGetPixelFormat clkGetPixels clkGetWidth clkListDevices clkNew clkSetServerPath clkSetVerbose clkSetupDevice clkStopDevice"
  [framepipe]="AVCODEC_MUTEX alloc_conversion_data alloc_file_reader alloc_input_data alloc_output_data close_mmap create_clip create_sub_clip enable_large_frames encode_and_write_frame encode_and_write_rgb flush_output free_conversion_data free_file_reader free_frame_data free_input_data free_output_data free_stream_data get_fps_info get_local_camera_count get_local_camera_name get_new_frame get_proc_height get_proc_width get_recording_state log_err log_info log_msg log_warn mask_url_credentials open_mmap open_stream quit_read_thread read_file_picture"
)

has_library() {
  local lib
  for lib in "${libs[@]}"; do [[ $lib == "$1" ]] && return 0; done
  return 1
}

check_library() {
  local lib=$1 file=$libdir/lib$1.so soname exported expected
  [[ -e $file ]] || fail "lib$lib.so is not installed in $libdir"
  soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [[ $soname == lib$lib.so.* ]] || fail "lib$lib.so has SONAME '$soname', expected lib$lib.so.<n>"
  [[ -e $libdir/$soname ]] || fail "$soname is not installed"
  [[ -f $libdir/pkgconfig/$lib.pc ]] || fail "$lib.pc is not installed"
  [[ -f $libdir/cmake/$lib/${lib}Config.cmake ]] || fail "${lib}Config.cmake is not installed"
  if [[ -n ${expected_exports[$lib]:-} ]]; then
    exported=$(nm -D --defined-only "$file" | awk '{print $NF}' | sort | xargs)
    expected=$(xargs -n1 <<<"${expected_exports[$lib]}" | sort | xargs)
    [[ $exported == "$expected" ]] || fail "lib$lib.so exports [$exported], expected [$expected]"
  fi
  readelf -d "$file" | grep -Eq 'R(UN)?PATH.*\[\$ORIGIN\]' ||
    fail "lib$lib.so has no run path \$ORIGIN to find the libraries installed beside it"
  echo "lib$lib.so: SONAME $soname"
}

# known.c calls one real function of each library known here, in C;
# main.cpp includes every installed public header named after a library;
# with framepipe, lean.c checks framepipe.h on its own (pkg-config build).
write_consumer_sources() {
  local dir=$1 lib
  mkdir -p "$dir"
  {
    echo '#include <stdint.h>'
    echo '#include <stdio.h>'
    echo '#include <string.h>'
    has_library zonetest && echo '#include <zonetest.h>'
    has_library diskkind && echo '#include <diskkind.h>'
    has_library framepipe && echo '#include <framepipe.h>'
    has_library tracksift && echo '#include <stdlib.h>' && echo '#include <tracksift.h>'
    has_library framepipe && echo 'static int32_t quiet(int32_t level, const char *message) { (void)level; (void)message; return 0; }'
    echo 'int run_known_checks(void) {'
    echo '  int failures = 0;'
    if has_library zonetest; then
      cat <<'C'
  {
    const int32_t square[16] = {0, 0, 10, 0, 10, 0, 10, 10, 10, 10, 0, 10, 0, 10, 0, 0};
    if (is_obj_inside(4, 4, 7, 7, 0, square, 4) != 1) { puts("is_obj_inside: wrong answer"); ++failures; }
    if (did_obj_cross(5, 5, 6, 6, 5, -5, 6, -4, 0, 0, 10, 0, 0, 2) != 1) { puts("did_obj_cross: wrong answer"); ++failures; }
  }
C
    fi
    if has_library diskkind; then
      cat <<'C'
  {
    char *name = getVolumeName("/");
    if (name == NULL || name[0] == '\0') { puts("getVolumeName: no name"); ++failures; }
    if (strcmp(getVolumeType("/definitely/missing"), "Unknown Volume") != 0) { puts("getVolumeType: wrong kind"); ++failures; }
    freeVolumeName(name);
  }
C
    fi
    if has_library tracksift; then
      cat <<'C'
  {
    /* Two flat grey pictures: the first primes the background, the second
       raises nothing; a rules document that does not parse is refused. */
    static uint8_t grey[32 * 24 * 3];
    char *error = NULL;
    TrackSift *analysis = tracksift_create(32, 24, "{\"min_area\": 0.01}", "rules", &error);
    memset(grey, 128, sizeof grey);
    if (analysis == NULL || tracksift_feed(analysis, grey, 0, 0) != 0 ||
        tracksift_feed(analysis, grey, 1, 100) != 0) { puts("tracksift_feed: wrong answer"); ++failures; }
    tracksift_free(&analysis);
    if (analysis != NULL) { puts("tracksift_free: handle not cleared"); ++failures; }
    if (tracksift_create(32, 24, "{", "rules", &error) != NULL || error == NULL ||
        strncmp(error, "rules: line 1", 13) != 0) { puts("tracksift_create: bad rules accepted"); ++failures; }
    tracksift_free_text(error);
  }
C
    fi
    if has_library framepipe; then
      cat <<'C'
  {
    if (create_clip(0, NULL, NULL, 0, 0, NULL, quiet) != -1) { puts("create_clip: accepted no files"); ++failures; }
  }
C
    fi
    echo '  return failures;'
    echo '}'
  } >"$dir/known.c"
  {
    for lib in "${libs[@]}"; do
      if [[ -f $includedir/$lib.h ]]; then echo "#include <$lib.h>"; fi
    done
    echo '#include <cstdio>'
    echo 'extern "C" int run_known_checks(void);'
    if has_library framepipe; then
      # A host written when framepipe.h brought in FFmpeg's headers and
      # camlink.h uses their types and calls through it alone.
      cat <<'CPP'
static int earlier_framepipe_host() {
  const AVRational time_base = av_make_q(1, 30);
  AVFrame picture{};
  picture.format = AV_PIX_FMT_YUV420P;
  picture.pts = static_cast<int64_t>(2 * av_q2d(av_inv_q(time_base)));  // 2 s in ticks
  const int ok = picture.pts == 60 && clkGetPixelFormat() == AV_PIX_FMT_YUYV422;
  if (!ok) std::puts("framepipe.h: FFmpeg and camlink through it do not work");
  return ok ? 0 : 1;
}
CPP
    fi
    echo 'int main() {'
    echo '  int failures = run_known_checks();'
    has_library framepipe && echo '  failures += earlier_framepipe_host();'
    echo '  if (failures == 0) std::puts("consumer ok");'
    echo '  return failures == 0 ? 0 : 1;'
    echo '}'
  } >"$dir/main.cpp"
  if has_library framepipe; then
    # framepipe.h on its own, in C, declaring FFmpeg's and camlink's types
    # instead of including their headers.
    cat >"$dir/lean.c" <<'C'
#define FRAMEPIPE_NO_DEPENDENCY_HEADERS
#include <framepipe.h>
#if defined(AVCODEC_AVCODEC_H) || defined(AVFORMAT_AVFORMAT_H) || defined(CAMLINK_H)
#error "framepipe.h included FFmpeg's or camlink's headers"
#endif
int lean_framepipe_host(StreamData *stream, AVFrame *picture, ClkCamera *camera, LogCallback log);
int lean_framepipe_host(StreamData *stream, AVFrame *picture, ClkCamera *camera, LogCallback log) {
  InputData *input = alloc_input_data("device:0:x", camera, 0, log);
  free_input_data(&input);
  return get_proc_width(stream) + (picture != NULL) + LOG_LEVEL_ERR;
}
C
  fi
}

run_consumer() {
  local what=$1 program=$2 output
  output=$(env -u LD_LIBRARY_PATH "$program" 2>&1) ||
    fail "$what consumer failed: $output"
  [[ $output == *"consumer ok"* ]] || fail "$what consumer printed: $output"
  echo "$what consumer: ok"
}

build_cmake_consumer() {
  local dir=$work/cmake-consumer lib
  write_consumer_sources "$dir"
  {
    echo 'cmake_minimum_required(VERSION 3.16)'
    echo 'project(consumer C CXX)'
    for lib in "${libs[@]}"; do echo "find_package($lib 1.0 REQUIRED)"; done
    echo 'add_executable(consumer main.cpp known.c)'
    printf 'target_link_libraries(consumer PRIVATE'
    for lib in "${libs[@]}"; do printf ' watchlayer::%s' "$lib"; done
    echo ')'
  } >"$dir/CMakeLists.txt"
  cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="${san_flags[*]}" -DCMAKE_CXX_FLAGS="${san_flags[*]}" \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed \
    >"$work/cmake-configure.log" 2>&1 || { cat "$work/cmake-configure.log"; fail "CMake consumer: configure"; }
  cmake --build "$dir/build" >"$work/cmake-build.log" 2>&1 ||
    { cat "$work/cmake-build.log"; fail "CMake consumer: build"; }
  run_consumer CMake "$dir/build/consumer"
}

# Some word of the flags is the option followed by a path that resolves to dir.
points_to() {
  local flags=$1 option=$2 dir word
  dir=$(realpath -m "$3")
  for word in $flags; do
    if [[ $word == "$option"* && $(realpath -m "${word#"$option"}") == "$dir" ]]; then return 0; fi
  done
  return 1
}

build_pkgconfig_consumer() {
  local dir=$work/pkgconfig-consumer cflags flags
  write_consumer_sources "$dir"
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  cflags=$(pkg-config --cflags "${libs[@]}") || fail "pkg-config --cflags ${libs[*]}"
  flags=$(pkg-config --cflags --libs "${libs[@]}") || fail "pkg-config --cflags --libs ${libs[*]}"
  points_to "$flags" -I "$includedir" || fail "pkg-config gives no -I into the prefix: $flags"
  points_to "$flags" -L "$libdir" || fail "pkg-config gives no -L into the prefix: $flags"
  # shellcheck disable=SC2086  # the flags split into words on purpose
  "$cc" "${san_flags[@]}" $cflags -c "$dir/known.c" -o "$dir/known.o" ||
    fail "pkg-config consumer: compile known.c"
  if [[ -f $dir/lean.c ]]; then
    # shellcheck disable=SC2086
    "$cc" "${san_flags[@]}" -std=c11 -Wall -Wextra -Werror $cflags -c "$dir/lean.c" -o "$dir/lean.o" ||
      fail "pkg-config consumer: framepipe.h without FFmpeg's and camlink's headers"
  fi
  # shellcheck disable=SC2086
  "$cxx" "${san_flags[@]}" -Wl,--as-needed "$dir/main.cpp" "$dir/known.o" -o "$dir/consumer" $flags \
    -Wl,-rpath,"$libdir" ||
    fail "pkg-config consumer: build"
  run_consumer pkg-config "$dir/consumer"
}

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install $build_dir"; }
echo "installed into a temporary prefix: ${libs[*]}"
for lib in "${libs[@]}"; do check_library "$lib"; done
# The programs, run from the prefix as installed: framewatch finds the
# libraries beside it without LD_LIBRARY_PATH.
for program in framewatch camgrabd; do
  [[ -x $prefix/bin/$program ]] || fail "$program is not installed in $prefix/bin"
done
env -u LD_LIBRARY_PATH "$prefix/bin/framewatch" --help >"$work/framewatch-help.log" 2>&1 ||
  { cat "$work/framewatch-help.log"; fail "the installed framewatch does not run"; }
grep -q "framewatch watch" "$work/framewatch-help.log" ||
  { cat "$work/framewatch-help.log"; fail "the installed framewatch gave no usage"; }
echo "installed programs: framewatch, camgrabd"
# find_package(framepipe QUIET) where pkg-config knows no FFmpeg.
check_missing_dependency() {
  local dir=$work/missing-ffmpeg
  mkdir -p "$dir/empty"
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(missing C)
find_package(framepipe QUIET)
if(framepipe_FOUND)
  message(FATAL_ERROR "framepipe found although FFmpeg is missing")
endif()
message(STATUS "framepipe: not found (${framepipe_NOT_FOUND_MESSAGE})")
CMAKE
  env PKG_CONFIG_LIBDIR="$dir/empty" PKG_CONFIG_PATH= \
    cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    >"$work/missing-configure.log" 2>&1 || { cat "$work/missing-configure.log"; fail "find_package(framepipe QUIET) without FFmpeg"; }
  grep -q "framepipe: not found (FFmpeg" "$work/missing-configure.log" ||
    { cat "$work/missing-configure.log"; fail "find_package(framepipe QUIET) without FFmpeg did not say why"; }
  echo "framepipe without FFmpeg: not found"
}

build_cmake_consumer
build_pkgconfig_consumer
if has_library framepipe; then check_missing_dependency; fi
