// Command-line options of framewatch's commands.
#ifndef FRAMEWATCH_OPTIONS_H
#define FRAMEWATCH_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "mqtt_url.h"

namespace framewatch {

struct WatchOptions {
  std::string source;
  int32_t width = 640;
  int32_t height = 480;
  double fps = 10;           // frames analysed per second (framepipe delivers at most 10)
  std::string record_dir;    // empty: no recording
  std::string rules_path;    // empty: no rules (motion events only)
  std::string publish_path;  // empty: no shared frame file
  bool large = false;
  std::string snapshots_dir;  // empty: no snapshots
  std::string objects_path;   // empty: no objects file
  double duration_s = 0;      // 0: until stopped (or a file or a --once source ends)
  double stall_s = 10;        // no frame for this long: the source is taken down and reopened
  double lag_s = 3;           // frames older than this when delivered: lagging
  bool once = false;          // end when the source ends or stalls instead of reopening it
  bool quiet = false;
  MqttSettings mqtt;  // mqtt.url empty: no publishing to a broker
};

struct RunOptions {
  std::string config_path;
  double duration_s = 0;  // 0: until stopped (or every source ended for good)
  bool check = false;     // only load the configuration and list the cameras
  bool quiet = false;
  // What --mqtt and its companions give, each in place of the configuration's
  // value: url and ca_file empty when not given, queue_limit only when
  // mqtt_queue_set, snapshots false when not given.
  MqttSettings mqtt;
  bool mqtt_queue_set = false;
};

struct ClipOptions {
  std::string input;
  std::string output;
  int32_t from_ms = 0;
  int32_t to_ms = 0;
};

struct JoinOptions {
  std::string output;
  std::vector<std::string> files;
  std::vector<int32_t> gaps_ms;  // one per file; zeros when not given
  int32_t from_ms = 0;
  int32_t to_ms = 0;
};

struct ScanOptions {
  std::string file;
  std::string rules_path;     // empty: no rules (motion events only)
  std::string snapshots_dir;  // empty: no snapshots
  std::string objects_path;   // empty: no objects file
  int32_t width = 320;        // the processing size's box, fitted to the file
  int32_t height = 240;
  int32_t every = 1;    // analyse every Nth picture
  int32_t from_ms = 0;  // the range on the file's timeline
  int32_t to_ms = -1;   // -1: to the end
  bool quiet = false;
  MqttSettings mqtt;  // mqtt.url empty: no publishing to a broker
};

struct DemoOptions {
  std::string out_dir;  // empty: ./framewatch-demo-<timestamp>
  bool quiet = false;
};

// args: the arguments after the command name. On failure *error says which
// option is wrong and why.
bool parse_watch_options(const std::vector<std::string> &args, WatchOptions *out,
                         std::string *error);
bool parse_run_options(const std::vector<std::string> &args, RunOptions *out, std::string *error);
bool parse_clip_options(const std::vector<std::string> &args, ClipOptions *out, std::string *error);
bool parse_join_options(const std::vector<std::string> &args, JoinOptions *out, std::string *error);
bool parse_scan_options(const std::vector<std::string> &args, ScanOptions *out, std::string *error);
bool parse_demo_options(const std::vector<std::string> &args, DemoOptions *out, std::string *error);

}  // namespace framewatch

#endif
