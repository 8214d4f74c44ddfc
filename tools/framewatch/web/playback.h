// Playing recordings in a browser. Segments are MPEG-4 Part 2 in MP4, which
// browsers do not decode, so the range asked for is transcoded to VP8 in
// WebM (which Chromium and Firefox both play, in every build) by the ffmpeg
// program and sent as it is made: the first bytes leave within a second. A
// finished transcode is kept for a while, so the video element's further
// requests (seeking, replay) are served from memory with byte ranges.
#ifndef FRAMEWATCH_WEB_PLAYBACK_H
#define FRAMEWATCH_WEB_PLAYBACK_H

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive.h"
#include "http_reply.h"

namespace framewatch::web {

class PlaybackCache {
 public:
  // Transcodes at once; more are refused (the analysis keeps its CPU).
  static constexpr int kMaxRunning = 2;
  static constexpr size_t kMaxBytes = 64u << 20;  // kept transcodes together
  static constexpr std::chrono::seconds kKeepFor{120};

  // The finished transcode for `key`, or null.
  std::shared_ptr<const std::string> find(const std::string &key);
  void store(const std::string &key, std::shared_ptr<const std::string> bytes);
  // A place for one more transcode: false at kMaxRunning.
  bool begin();
  void end();

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const std::string> bytes;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // newest first; guarded by mutex_
  int running_ = 0;           // guarded by mutex_
};

// Starts ffmpeg on `segments` (one camera's, by start time) from from_ms to
// to_ms: the body of the answer, its time zero at from_ms (or at the first
// recorded frame when the range starts before it). The transcode is stored in
// `cache` under `key` when it ends well. Null with *error when ffmpeg cannot
// be started; `cache->begin()` must have succeeded, and the source calls
// end() when it goes.
std::unique_ptr<BodySource> start_playback(const std::vector<ArchiveSegment> &segments,
                                           int64_t from_ms, int64_t to_ms, PlaybackCache *cache,
                                           const std::string &key, std::string *error);

}  // namespace framewatch::web

#endif
