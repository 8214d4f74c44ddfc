// What the web view asks of the recordings catalogue, as functions the host
// fills in (framewatch run from its catalogue; tests from files of their
// own). The server reaches a file only through these, by id or by camera and
// time, never by a path a request brings.
#ifndef FRAMEWATCH_WEB_ARCHIVE_H
#define FRAMEWATCH_WEB_ARCHIVE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace framewatch::web {

// One recording segment.
struct ArchiveSegment {
  int64_t id = 0;
  std::string camera;
  std::string path;      // the file; never shown
  int64_t start_ms = 0;  // its first and last frame, ms since 1970
  int64_t end_ms = -1;   // -1: still being written
  int64_t bytes = 0;
};

// One stored event.
struct ArchiveEvent {
  int64_t id = 0;
  std::string camera;
  std::string kind;
  int64_t time_ms = 0;
  bool has_snapshot = false;
  std::string line;  // the event's JSON as framewatch printed it
};

struct ArchiveEventQuery {
  std::string camera;  // empty: every camera
  std::string kind;    // empty: every kind
  int64_t since_ms = INT64_MIN;
  int64_t until_ms = INT64_MAX;
  int64_t limit = 100;  // the newest this many
};

// Each function returns false when the catalogue cannot answer (the server
// then answers 503); an unknown id is true with *found false. Called from
// the server's connection threads, any number at once.
struct Archive {
  std::function<bool(const ArchiveEventQuery &query, std::vector<ArchiveEvent> *out)> events;
  // Segments of `camera` holding frames from since_ms to until_ms, by start time.
  std::function<bool(const std::string &camera, int64_t since_ms, int64_t until_ms,
                     std::vector<ArchiveSegment> *out)>
      recordings;
  std::function<bool(int64_t id, ArchiveSegment *out, bool *found)> segment;
  // The PNG of event `event_id`; *path empty when it has none.
  std::function<bool(int64_t event_id, std::string *path)> snapshot;
};

// Writes an MP4 of `segments` (one camera's, by start time) from from_ms to
// to_ms (ms since 1970) to `output`, planned as the catalogue's clips are
// (plan_wall_clip) and cut by framepipe's create_clip: the gaps between
// segments kept, the clip starting at time zero. False when none of
// the range is recorded (no file is left then).
bool write_wall_clip(const std::vector<ArchiveSegment> &segments, int64_t from_ms, int64_t to_ms,
                     const std::string &output);

}  // namespace framewatch::web

#endif
