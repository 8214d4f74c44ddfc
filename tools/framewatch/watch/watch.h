// The watch command and the supervised watch of one camera it is built on: a
// stream through framepipe, each delivered frame through the analysis, events
// on standard output; a source that ends or stalls is reopened.
#ifndef FRAMEWATCH_WATCH_H
#define FRAMEWATCH_WATCH_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "output/event.h"
#include "output/mqtt_url.h"
#include "storage/storage_config.h"
#include "watch/camera.h"

namespace framewatch {

class StatusBoard;

struct WatchReport {
  int64_t frames = 0;       // frames delivered
  int64_t event_count = 0;  // events sent out
  // Whether the lists below are kept: a caller that reads them (the demo)
  // asks for them; a long watch or run keeps only the counts, so that its
  // memory does not grow with every event it ever raised.
  bool keep = true;
  std::vector<Event> events;       // every event printed
  std::set<std::string> segments;  // recording segments that hold delivered frames
  std::vector<std::string> snapshots;
  bool interrupted = false;  // ended by SIGINT or SIGTERM
};

// Watches one camera until a stop is requested (SIGINT/SIGTERM through
// StopSignals), `duration_s` passes (0: no limit), or the source ends for
// good (a file, or camera.once). A stream that ends or delivers nothing for
// camera.stall_s is taken down and opened again after 1, 2, 4 ... 30 s, with
// source_lost and source_restored events. Status goes to board->update(slot).
// Returns 0 done, 1 the source or a file could not be opened (files and
// camera.once only; other sources are retried), 2 the rules do not fit the
// processing size.
int watch_camera(const CameraConfig &camera, double duration_s, StatusBoard *board, size_t slot,
                 WatchReport *report);

// What the watch command runs: one camera, for a time, with its broker.
struct WatchSettings {
  CameraConfig camera;    // camera.mqtt is set by run_watch
  double duration_s = 0;  // 0: until stopped (or a file or a --once source ends)
  bool quiet = false;     // no status line, warnings not shown
  MqttSettings mqtt;      // mqtt.url empty: no publishing to a broker
  StorageConfig storage;  // with camera.record_dir: segment length, limits, catalogue file
};

// Runs until stopped, the duration passes or the source ends for good.
// Returns the process exit status: 0 done, 1 the stream or a file could not
// be opened, 2 the rules do not fit the processing size.
int run_watch(const WatchSettings &settings, WatchReport *report);

}  // namespace framewatch

#endif
