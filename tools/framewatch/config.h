// The run command's configuration: the cameras one process watches.
#ifndef FRAMEWATCH_CONFIG_H
#define FRAMEWATCH_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "rules.h"

namespace framewatch {

// One camera as the watch and run commands see it.
class MqttOutput;

struct CameraConfig {
  std::string name;     // tags events, file names and the status line; empty for watch
  std::string source;   // URL, file or device:N:Name (may hold credentials: never shown as is)
  int32_t width = 640;  // box the output size is fitted into
  int32_t height = 480;
  double fps = 10;  // frames analysed per second (framepipe delivers at most 10)
  Rules rules;
  std::string record_dir;     // empty: no recording
  std::string snapshots_dir;  // empty: no snapshots
  std::string objects_path;   // empty: no objects file (one JSON line per analysed frame)
  std::string publish_path;   // empty: no shared frame file (watch only)
  bool large = false;
  double stall_s = 10;         // no frame for this long: taken down and reopened
  double lag_s = 3;            // frames older than this when delivered: lagging
  bool once = false;           // end at the first end or stall instead of reopening
  MqttOutput *mqtt = nullptr;  // borrowed, outlives the watch; null: no broker
};

struct RunConfig {
  std::vector<CameraConfig> cameras;  // at least one, names unique
};

// Reads a configuration file:
//   {"cameras": [{"name": "door", "source": "rtsp://...", "size": "640x480",
//                 "fps": 10, "rules": "door-rules.json", "record": "rec",
//                 "snapshots": "snap", "objects": "door-objects.jsonl",
//                 "stall_limit_s": 10, "lag_limit_s": 3}]}
// Only "name" and "source" are required. Relative paths (rules, record,
// snapshots, objects) are taken from the configuration file's folder. On failure
// returns false and sets *error to "<file>: <place>: <fault>"; *config is
// untouched then.
bool load_run_config(const std::string &path, RunConfig *config, std::string *error);

}  // namespace framewatch

#endif
