// One camera as supervision watches it: where it comes from, at what size
// and rate, under which rules, and where its recordings and outputs go.
#ifndef FRAMEWATCH_WATCH_CAMERA_H
#define FRAMEWATCH_WATCH_CAMERA_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/analysis_types.h"

namespace framewatch {

class Catalogue;
class MqttOutput;
class StorageKeeper;
namespace web {
class LiveHub;
}

struct CameraConfig {
  std::string name;     // tags events, file names and the status line; empty for watch
  std::string source;   // URL, file or device:N:Name (may hold credentials: never shown as is)
  int32_t width = 640;  // box the output size is fitted into
  int32_t height = 480;
  double fps = 10;  // frames analysed per second (framepipe delivers at most 10)
  tracksift::Rules rules;
  std::string record_dir;        // empty: no recording
  std::string snapshots_dir;     // empty: no snapshots
  std::string objects_path;      // empty: no objects file (one JSON line per analysed frame)
  std::string publish_path;      // empty: no shared frame file (watch only)
  bool large = false;            // the shared frame file also carries full-size frames
  double stall_s = 10;           // no frame for this long: taken down and reopened
  double lag_s = 3;              // frames older than this when delivered: lagging
  bool once = false;             // end at the first end or stall instead of reopening
  MqttOutput *mqtt = nullptr;    // borrowed, outlives the watch; null: no broker
  web::LiveHub *live = nullptr;  // borrowed, outlives the watch; null: no web view
  size_t live_slot = 0;          // the camera's index in `live`
  // The storage of a recording camera (see watch/recording_storage.h): both
  // borrowed, outlive the watch; null: no catalogue.
  Catalogue *catalogue = nullptr;
  StorageKeeper *keeper = nullptr;
  int64_t segment_ms = 0;  // close each segment after this long; 0: the recorder's own 900 s
  // Set by a run: true asks this camera alone to stop (a reload changed or
  // removed it). Borrowed, outlives the watch; null: only the signals stop it.
  const std::atomic<bool> *stop = nullptr;
};

// The name stem of a recording camera's segments, "DIR/NAME_"; empty when it
// does not record. An unnamed camera takes a name made from its masked source.
std::string recording_prefix(const CameraConfig &camera);

}  // namespace framewatch

#endif
