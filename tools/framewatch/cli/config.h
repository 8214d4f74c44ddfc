// The run command's configuration: the cameras one process watches.
#ifndef FRAMEWATCH_CLI_CONFIG_H
#define FRAMEWATCH_CLI_CONFIG_H

#include <string>
#include <vector>

#include "cli/options.h"
#include "output/mqtt_url.h"
#include "storage/storage_config.h"
#include "watch/camera.h"
#include "web/web_settings.h"

namespace framewatch {

struct RunConfig {
  std::vector<CameraConfig> cameras;  // at least one, names unique
  MqttSettings mqtt;                  // the "mqtt" section; url empty: none
  bool has_http = false;              // an "http" section was given
  web::HttpSettings http;             // that section
  StorageConfig storage;              // the "storage" section (see storage/storage_config.h)
};

// Reads a configuration file:
//   {"cameras": [{"name": "door", "source": "rtsp://...", "size": "640x480",
//                 "fps": 10, "rules": "door-rules.json", "record": "rec",
//                 "snapshots": "snap", "objects": "door-objects.jsonl",
//                 "stall_limit_s": 10, "lag_limit_s": 3}],
//    "mqtt": {"url": "mqtt://broker/site", "ca_file": "ca.pem", "queue": 10000,
//             "snapshots": true},
//    "storage": {"path": "footage", "segment_s": 60, "max_age_h": 72, ...}}
// Only "name" and "source" are required, and "url" in an "mqtt" section.
// Camera names are file name parts and MQTT topic levels, so they hold no
// '/', '+' or '#'. Relative paths (rules, record, snapshots, objects, ca_file,
// storage.path) are taken from the configuration file's folder. With a
// storage path, a camera without "record" records under PATH/NAME. On failure returns false and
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
