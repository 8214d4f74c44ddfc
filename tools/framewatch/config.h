// The run command's configuration: the cameras one process watches.
#ifndef FRAMEWATCH_CONFIG_H
#define FRAMEWATCH_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "mqtt_url.h"
#include "options.h"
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
  MqttSettings mqtt;                  // the "mqtt" section; url empty: none
};

// Reads a configuration file:
//   {"cameras": [{"name": "door", "source": "rtsp://...", "size": "640x480",
//                 "fps": 10, "rules": "door-rules.json", "record": "rec",
//                 "snapshots": "snap", "objects": "door-objects.jsonl",
//                 "stall_limit_s": 10, "lag_limit_s": 3}],
//    "mqtt": {"url": "mqtt://broker/site", "ca_file": "ca.pem", "queue": 10000,
//             "snapshots": true}}
// Only "name" and "source" are required, and "url" in an "mqtt" section.
// Camera names are file name parts and MQTT topic levels, so they hold no
// '/', '+' or '#'. Relative paths (rules, record, snapshots, objects, ca_file)
// are taken from the configuration file's folder. On failure returns false and
// sets *error to "<file>: <place>: <fault>" (a URL in it masked); *config is
// untouched then.
bool load_run_config(const std::string &path, RunConfig *config, std::string *error);

// The broker settings of a run: the configuration's "mqtt" section with each
// option given on the command line (options.mqtt) in place of its
// counterpart. On a conflict (a CA file without an mqtts:// URL, companions
// without any URL) returns false with *error; *out is untouched then.
bool run_mqtt_settings(const RunConfig &config, const RunOptions &options, MqttSettings *out,
                       std::string *error);

}  // namespace framewatch

#endif
