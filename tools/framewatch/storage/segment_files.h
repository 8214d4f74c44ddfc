// The segment files a recorder leaves: "<prefix><seconds>-<microseconds>.mp4",
// named after the capture time of their first frame.
#ifndef FRAMEWATCH_STORAGE_SEGMENT_FILES_H
#define FRAMEWATCH_STORAGE_SEGMENT_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace framewatch {

// The first frame's time in ms of a segment named `path` recorded with
// `prefix` (a folder and a name stem, "rec/door_"): -1 unless the path is
// the prefix followed by decimal seconds, '-', decimal microseconds and
// ".mp4" and nothing else.
int64_t segment_file_start_ms(const std::string &path, const std::string &prefix);

// A segment file found on disk.
struct SegmentFile {
  std::string path;  // the prefix's folder joined with the file's name
  int64_t start_ms = 0;
};

// The segment files recorded with `prefix`, oldest first. An unreadable or
// missing folder gives none.
std::vector<SegmentFile> list_segment_files(const std::string &prefix);

}  // namespace framewatch

#endif
