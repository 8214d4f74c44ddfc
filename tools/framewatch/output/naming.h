// Names derived from sources and recording files.
#ifndef FRAMEWATCH_NAMING_H
#define FRAMEWATCH_NAMING_H

#include <cstdint>
#include <string>

namespace framewatch {

// A file-name-safe name for a source: the camera name of "device:N:Name",
// host, port and path of a URL (never its user or password), or a file's name
// without its extension. Characters other than letters, digits, '.', '-' and
// '_' become '_'; never empty.
std::string stream_name(const std::string &source);

// Capture time in ms of the first frame of a recording segment, read from its
// name ("<prefix><seconds>-<microseconds>.mp4"); -1 when the name has another form.
int64_t segment_start_ms(const std::string &path);

// The last component of a path.
std::string base_name(const std::string &path);

}  // namespace framewatch

#endif
