/*
 * Turns segment file names of the form "<prefix><seconds>-<microseconds>.mp4" into start times in
 * ms, and lists the files in the prefix's folder whose names parse. Names that do not parse are
 * skipped. The list is sorted by start time, then by path.
 */
#include "storage/segment_files.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace framewatch {

namespace {

// The value of a run of decimal digits, or -1 when `digits` is empty, holds
// anything else or is too long to be a time.
int64_t decimal(const std::string &digits) {
  // At most 15 digits keeps value and the later sec * 1000 (under 10^18) inside int64.
  if (digits.empty() || digits.size() > 15) return -1;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

struct DirCloser {
  void operator()(DIR *dir) const { closedir(dir); }
};

}  // namespace

int64_t segment_file_start_ms(const std::string &path, const std::string &prefix) {
  const std::string ending = ".mp4";
  // The size test demands at least one character between the prefix and ".mp4".
  if (path.size() <= prefix.size() + ending.size() || path.compare(0, prefix.size(), prefix) != 0 ||
      path.compare(path.size() - ending.size(), ending.size(), ending) != 0)
    return -1;
  const std::string stamp = path.substr(prefix.size(), path.size() - prefix.size() - ending.size());
  const size_t dash = stamp.find('-');
  if (dash == std::string::npos) return -1;
  const int64_t sec = decimal(stamp.substr(0, dash));
  const int64_t usec = decimal(stamp.substr(dash + 1));
  if (sec < 0 || usec < 0 || usec >= 1000000) return -1;
  // Example: "12-345678" gives 12 * 1000 + 345 = 12345 ms; the microseconds are cut down, not
  // rounded.
  return sec * 1000 + usec / 1000;
}

std::vector<SegmentFile> list_segment_files(const std::string &prefix) {
  const size_t slash = prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
  // Without a slash the folder is "." and the names stay bare, so they still start with the bare
  // prefix; with one, the folder keeps its slash and is put back in front of each name.
  const std::string joined = slash == std::string::npos ? "" : folder;
  std::vector<SegmentFile> files;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return files;
  // Entries such as "." and ".." fail the name test and are dropped.
  while (const dirent *entry = readdir(dir.get())) {
    const std::string path = joined + entry->d_name;
    const int64_t start_ms = segment_file_start_ms(path, prefix);
    if (start_ms >= 0) files.push_back({path, start_ms});
  }
  std::sort(files.begin(), files.end(), [](const SegmentFile &a, const SegmentFile &b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.path < b.path;
  });
  return files;
}

}  // namespace framewatch
