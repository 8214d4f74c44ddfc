/*
 * Command handlers for the framewatch command line, each returning the process exit status: 0 on
 * success, 1 when the work fails, and 2 for a bad configuration, rules file or input. The three
 * catalogue queries share open_run_catalogue, which opens the database named by the run
 * configuration read-only and chooses 1 or 2 itself. run_config either only prints the loaded
 * settings or runs the cameras with a reload callback that rereads the same sources. The other
 * commands call the clip, camera, volume and password libraries directly and print their result on
 * stdout, sending messages to the console.
 */
#include "cli/commands.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <diskkind.h>
#include <framepipe.h>

#include "cli/config.h"
#include "output/console.h"
#include "output/mqtt_url.h"
#include "output/naming.h"
#include "storage/catalogue.h"
#include "storage/listing.h"
#include "storage/wall_clip.h"
#include "watch/recording_storage.h"
#include "watch/run.h"
#include "watch/scan.h"
#include "watch/watch.h"
#include "web/auth.h"

namespace framewatch {
namespace {

// Loads the rules file a command names, if any; false after saying why.
bool load_command_rules(const std::string &path, tracksift::Rules *rules) {
  std::string error;
  // An empty path means no rules file was named, which counts as success; otherwise load_rules
  // reports why it failed through error.
  if (path.empty() || tracksift::load_rules(path, rules, &error, shown_cut_text)) return true;
  std::fprintf(stderr, "framewatch: %s\n", error.c_str());
  return false;
}

// Where the web view listens: --http in place of the "http" section's
// listen address. False with *error when it may not listen there.
bool run_web_settings(const RunConfig &config, const RunOptions &options, RunSettings *settings,
                      std::string *error) {
  settings->http = config.http;
  // The web view is on when the configuration has an http section or --http was given.
  settings->web = config.has_http || !options.http_listen.empty();
  // The configuration's http settings were copied first, so --http replaces only the host and
  // port.
  if (!options.http_listen.empty() &&
      !web::parse_listen(options.http_listen, &settings->http.host, &settings->http.port, error))
    return false;
  // The listen settings are checked only when the web view is on.
  return !settings->web || web::check_http_settings(settings->http, error);
}

// The configuration file as a run's settings, with the command line's
// options in place of their keys. False with *error.
bool load_run_settings(const RunOptions &options, RunSettings *settings, std::string *error) {
  RunConfig config;
  // The steps run in order and stop at the first failure, leaving that step's message in *error.
  if (!load_run_config(options.config_path, &config, error) ||
      !run_mqtt_settings(config, options, &settings->mqtt, error) ||
      !run_web_settings(config, options, settings, error))
    return false;
  // The cameras are moved, not copied, because config is local and is not used again.
  settings->cameras = std::move(config.cameras);
  settings->storage = config.storage;
  return true;
}

// The catalogue of the configuration at `path`, opened for reading; null
// after saying why (returned in *status: 2 a bad configuration, 1 no
// catalogue).
std::unique_ptr<Catalogue> open_run_catalogue(const std::string &path, int *status) {
  RunConfig config;
  std::string error;
  if (!load_run_config(path, &config, &error)) {
    console_message("framewatch: " + error);
    *status = 2;
    return nullptr;
  }
  *status = 1;
  const std::string database = catalogue_path(config.storage, config.cameras);
  if (database.empty()) {
    console_message("framewatch: " + path + ": no camera records, so there is no catalogue");
    return nullptr;
  }
  CatalogueOptions options;
  // Queries only read the catalogue.
  options.read_only = true;
  std::unique_ptr<Catalogue> catalogue = Catalogue::open(database, options, &error);
  if (!catalogue) console_message("framewatch: " + error + " (has run recorded yet?)");
  return catalogue;
}

}  // namespace

int run_events(const QueryOptions &o) {
  int status = 0;
  std::unique_ptr<Catalogue> catalogue = open_run_catalogue(o.config_path, &status);
  if (!catalogue) return status;
  EventQuery query;
  query.camera = o.camera;
  query.since_ms = o.since_ms;
  query.until_ms = o.until_ms;
  query.kind = o.kind;
  // The newest N, printed oldest first like the rest.
  query.limit = o.limit;
  // With a limit, rows come newest first so the limit keeps the latest ones, and they are reversed
  // below. For example, limit 3 over events at times 1 to 5 gives 5, 4, 3, printed as 3, 4, 5.
  // Without a limit the rows are printed in the order returned.
  query.newest_first = o.limit > 0;
  std::vector<EventRow> rows;
  std::string error;
  if (!catalogue->events(query, &rows, &error)) {
    console_message("framewatch: " + error);
    return 1;
  }
  if (query.newest_first) std::reverse(rows.begin(), rows.end());
  for (const EventRow &row : rows) std::printf("%s\n", event_listing(row).c_str());
  return 0;
}

int run_recordings(const QueryOptions &o) {
  int status = 0;
  std::unique_ptr<Catalogue> catalogue = open_run_catalogue(o.config_path, &status);
  if (!catalogue) return status;
  std::vector<SegmentRow> rows;
  std::string error;
  if (!catalogue->recordings(RangeQuery{o.camera, o.since_ms, o.until_ms}, &rows, &error)) {
    console_message("framewatch: " + error);
    return 1;
  }
  for (const SegmentRow &row : rows) std::printf("%s\n", segment_listing(row).c_str());
  return 0;
}

int run_wall_clip(const QueryOptions &o) {
  int status = 0;
  std::unique_ptr<Catalogue> catalogue = open_run_catalogue(o.config_path, &status);
  if (!catalogue) return status;
  std::string error;
  // On success the clip's path is the only thing printed on stdout.
  if (!clip_by_wall_time(*catalogue, o.camera, o.since_ms, o.until_ms, o.output, console_log,
                         &error)) {
    console_message("framewatch: no clip written: " + error);
    return 1;
  }
  std::printf("%s\n", o.output.c_str());
  return 0;
}

int run_watch_command(const WatchOptions &options) {
  WatchSettings settings = options.settings;
  // A rules file that fails to load gives status 2, the same as other input errors.
  if (!load_command_rules(options.rules_path, &settings.camera.rules)) return 2;
  WatchReport report;
  report.keep = false;  // counts only: a watch may go on for months
  const int status = run_watch(settings, &report);
  // The summary goes to stderr, and only after a clean run that is not quiet.
  if (status == 0 && !settings.quiet)
    std::fprintf(stderr, "framewatch: %lld frames, %lld events%s\n",
                 static_cast<long long>(report.frames), static_cast<long long>(report.event_count),
                 report.interrupted ? " (stopped by signal)" : "");
  return status;
}

int run_scan_command(const ScanOptions &options) {
  ScanSettings settings = options.settings;
  if (!load_command_rules(options.rules_path, &settings.rules)) return 2;
  ScanReport report;
  const int status = run_scan(settings, &report);
  // Unlike watch, the scan summary takes no quiet setting and is printed after any clean run.
  if (status == 0)
    std::fprintf(stderr, "framewatch: %lld pictures analysed, %zu events, %.1f s%s\n",
                 static_cast<long long>(report.pictures), report.events.size(), report.seconds,
                 report.interrupted ? " (stopped by signal)" : "");
  return status;
}

int run_config(const RunOptions &options) {
  RunSettings settings;
  std::string error;
  if (!load_run_settings(options, &settings, &error)) {
    console_message("framewatch: " + error);
    return 2;
  }
  // Check mode prints each camera's source and the MQTT and HTTP endpoints through the shown_
  // helpers, then returns without starting anything.
  if (options.check) {
    for (const CameraConfig &camera : settings.cameras)
      std::printf("%s: %s\n", camera.name.c_str(), shown_source(camera.source).c_str());
    if (!settings.mqtt.url.empty())
      std::printf("mqtt: %s\n", shown_source(settings.mqtt.url).c_str());
    if (settings.web)
      std::printf("http: %s\n", web_address(settings.http, settings.http.port).c_str());
    return 0;
  }
  settings.duration_s = options.duration_s;
  settings.quiet = options.quiet;
  // options is captured by value, so each reload rereads the same configuration path with the same
  // command-line overrides, independent of this frame.
  settings.reload = [options](RunSettings *fresh, std::string *why) {
    return load_run_settings(options, fresh, why);
  };
  return run_cameras(std::move(settings));
}

int run_clip(const ClipOptions &o) {
  // A nonzero result means no clip was written.
  if (create_sub_clip(o.input.c_str(), o.output.c_str(), o.from_ms, o.to_ms, console_log) != 0) {
    console_message("framewatch: no clip written (nothing of " + o.input +
                    " lies in the range, or it cannot be read)");
    return 1;
  }
  std::printf("%s\n", o.output.c_str());
  return 0;
}

int run_join(const JoinOptions &o) {
  // The pointers point into o.files, which stays unchanged for the whole call.
  std::vector<const char *> paths;
  for (const std::string &f : o.files) paths.push_back(f.c_str());
  // The file count goes with the path array and gaps_ms.data().
  if (create_clip(static_cast<int32_t>(paths.size()), paths.data(), o.gaps_ms.data(), o.from_ms,
                  o.to_ms, o.output.c_str(), console_log) != 0) {
    console_message("framewatch: no clip written");
    return 1;
  }
  std::printf("%s\n", o.output.c_str());
  return 0;
}

int run_cameras() {
  // Finding no cameras is reported but still counts as success.
  int32_t count = get_local_camera_count();
  if (count <= 0) {
    console_message("framewatch: no local cameras found");
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    const char *name = get_local_camera_name(i);
    // Each line gives the index with the name, and an empty name stands in when the library
    // returns null.
    std::printf("device:%d:%s\n", i, name ? name : "");
  }
  return 0;
}

int run_volume(const std::string &path) {
  // The name is released with freeVolumeName after printing, so whether it was found is recorded
  // before the release.
  char *name = getVolumeName(path.c_str());
  const char *kind = getVolumeType(path.c_str());
  std::printf("name: %s\nkind: %s\n", name ? name : "(unknown)", kind);
  bool known = name != nullptr;
  freeVolumeName(name);
  if (!known)
    console_message("framewatch: " + path + " is on no volume that can be named (does it exist?)");
  return known ? 0 : 1;
}

int run_passwd() {
  // On a terminal the password is asked for and not echoed.
  const bool terminal = isatty(STDIN_FILENO) == 1;
  termios saved{};
  // Echo is turned off only when the terminal settings could be read; the prompt goes to stderr so
  // stdout carries only the hash.
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("password: ", stderr);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    // The saved settings are restored, and a newline is printed because the user's Enter was not
    // echoed.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  // Input ending in CRLF would leave a trailing carriage return, which is not part of the
  // password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    console_message("framewatch: passwd: no password on standard input");
    return 2;
  }
  std::string error;
  const std::string hash = web::hash_password(password, &error);
  // The plain password is overwritten once it is hashed, whether or not hashing succeeded.
  std::fill(password.begin(), password.end(), '\0');
  if (hash.empty()) {
    console_message("framewatch: passwd: " + error);
    return 1;
  }
  // Only the hash goes to stdout, so it can be captured or redirected.
  std::printf("%s\n", hash.c_str());
  return 0;
}

}  // namespace framewatch
