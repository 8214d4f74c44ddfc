// Command-line options of framewatch's commands.
#ifndef FRAMEWATCH_OPTIONS_H
#define FRAMEWATCH_OPTIONS_H

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "output/mqtt_url.h"
#include "watch/scan.h"
#include "watch/watch.h"

namespace framewatch {

// The watch command's arguments: the settings it runs with, the rules
// (loaded into settings.camera.rules before the watch starts) from rules_path.
struct WatchOptions {
  WatchSettings settings;
  std::string rules_path;  // empty: no rules (motion events only)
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
  // --http ADDR:PORT, checked; empty when not given (the configuration's
  // "http" section, if any, then says where the web view listens).
  std::string http_listen;
};

struct ClipOptions {
  std::string input;
  std::string output;
  int32_t from_ms = 0;
  int32_t to_ms = 0;
};

// The catalogue's queries: events, recordings, and clip by wall time.
struct QueryOptions {
  std::string config_path;       // the run configuration whose catalogue is read
  std::string output;            // clip: the file to write
  std::string camera;            // empty: every camera (required by clip)
  int64_t since_ms = INT64_MIN;  // --since / --from, ms since 1970
  int64_t until_ms = INT64_MAX;  // --until / --to
  std::string kind;              // events: empty any
  int64_t limit = 0;             // events: 0 all, else the newest N
};

struct JoinOptions {
  std::string output;
  std::vector<std::string> files;
  std::vector<int32_t> gaps_ms;  // one per file; zeros when not given
  int32_t from_ms = 0;
  int32_t to_ms = 0;
};

// The scan command's arguments, as for WatchOptions.
struct ScanOptions {
  ScanSettings settings;
  std::string rules_path;  // empty: no rules (motion events only)
};

// Each command's options are a table (options.cpp) that drives both the
// parsing below and the usage and help texts, so the two cannot disagree.
//
// args: the arguments after the command name. On failure *error says which
// option is wrong and why, and *out is unchanged.
bool parse_watch_options(const std::vector<std::string> &args, WatchOptions *out,
                         std::string *error);
bool parse_run_options(const std::vector<std::string> &args, RunOptions *out, std::string *error);
// command: "events", "recordings" or "clip" (the form with --camera).
bool parse_query_options(const std::string &command, const std::vector<std::string> &args,
                         QueryOptions *out, std::string *error);
bool parse_clip_options(const std::vector<std::string> &args, ClipOptions *out, std::string *error);
bool parse_join_options(const std::vector<std::string> &args, JoinOptions *out, std::string *error);
bool parse_scan_options(const std::vector<std::string> &args, ScanOptions *out, std::string *error);
bool parse_demo_options(const std::vector<std::string> &args, DemoOptions *out, std::string *error);
bool parse_volume_options(const std::vector<std::string> &args, std::string *path,
                          std::string *error);
// cameras and passwd, which take nothing.
bool parse_no_arguments(const std::string &command, const std::vector<std::string> &args,
                        std::string *error);
// help [COMMAND]: *command empty when none is given.
bool parse_help_options(const std::vector<std::string> &args, std::string *command,
                        std::string *error);

bool is_command(const std::string &command);
// Whether args ask for the command's help: -h or --help before any "--".
bool help_requested(const std::vector<std::string> &args);
// A command's help: the usage, what it does and each option, for each of its
// forms (clip has two). Empty for an unknown command.
std::string command_help(const std::string &command);
// "usage:" and the usage lines of one command, as shown under a usage fault.
std::string command_usage(const std::string &command);
// Every command's usage lines and the notes they share (`framewatch help`).
std::string usage_text();

}  // namespace framewatch

#endif
