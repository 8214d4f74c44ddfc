// One camera as supervision watches it: where it comes from, at what size
// and rate, under which rules, and where its recordings and outputs go.
#ifndef FRAMEWATCH_WATCH_CAMERA_H
#define FRAMEWATCH_WATCH_CAMERA_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/analysis_types.h"

namespace framewatch {

class MqttOutput;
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
};

}  // namespace framewatch

#endif
