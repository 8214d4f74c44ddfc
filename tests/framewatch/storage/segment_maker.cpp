/*
 * Test helpers for the storage tests. make_segment runs ffmpeg to write a fragmented MP4,
 * segment_name builds the seconds-dash-microseconds name that the storage code parses, and the two
 * file helpers stat a file or write one.
 */
#include "segment_maker.h"

#include <sys/stat.h>

#include <fstream>

#include "process.h"

bool make_segment(const std::string &path, int frames, int rate) {
  ProcessResult r = run_process({FFMPEG_EXE, "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=160x120:rate=" + std::to_string(rate), "-frames:v",
                                 std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", "mpeg4",
                                 "-g", std::to_string(rate), "-movflags",
                                 "frag_keyframe+empty_moov+default_base_moof", path});
  // Only the exit code is checked, not the file.
  return r.exit_code == 0;
}

std::string segment_name(const std::string &prefix, int64_t start_ms) {
  // A start_ms of 1700000060005 becomes "1700000060-5000.mp4": the millisecond remainder is
  // written as microseconds.
  return prefix + std::to_string(start_ms / 1000) + "-" + std::to_string(start_ms % 1000 * 1000) +
         ".mp4";
}

int64_t file_size(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}
