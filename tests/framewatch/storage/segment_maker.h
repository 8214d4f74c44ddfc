// Real segment files for the storage tests, made by the ffmpeg program the
// way the recorder writes them: fragmented MP4, a fragment per key frame.
#ifndef FRAMEWATCH_TEST_SEGMENT_MAKER_H
#define FRAMEWATCH_TEST_SEGMENT_MAKER_H

#include <cstdint>
#include <string>

// Writes `frames` pictures at `rate` per second into `path` (a key frame
// every `rate` pictures). Returns false when ffmpeg failed.
bool make_segment(const std::string &path, int frames, int rate = 10);

// The recorder's name for a segment of `prefix` starting at start_ms.
std::string segment_name(const std::string &prefix, int64_t start_ms);

// The size of a file, -1 when missing.
int64_t file_size(const std::string &path);
bool write_file(const std::string &path, const std::string &content);

#endif
