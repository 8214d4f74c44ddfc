// What a segment file holds, read from the file itself: used for segments a
// crash left behind, whose end the catalogue never learnt.
#ifndef FRAMEWATCH_STORAGE_SEGMENT_PROBE_H
#define FRAMEWATCH_STORAGE_SEGMENT_PROBE_H

#include <cstdint>
#include <string>

namespace framewatch {

struct SegmentProbe {
  int64_t frames = 0;       // complete video packets that can be read
  int64_t duration_ms = 0;  // last frame's time after the first frame's
  int64_t bytes = 0;        // the file's size
};

// Reads the packets of the file's first video stream (without decoding
// them) up to its end or up to a truncated last fragment. Returns false with
// *error set only when the file cannot be read at all; a file that is no
// playable video (a recorder killed before its header was out) or holds no
// complete frame gives true with frames 0 and *error saying so.
bool probe_segment(const std::string &path, SegmentProbe *probe, std::string *error);

}  // namespace framewatch

#endif
