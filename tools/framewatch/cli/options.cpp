#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "storage/byte_size.h"
#include "storage/wall_time.h"
#include "web/web_settings.h"

namespace framewatch {
namespace {

// Walks the arguments: options with a value, flags, and positional words.
class ArgReader {
 public:
  ArgReader(const std::vector<std::string> &args, std::string *error)
      : args_(args), error_(error) {}

  bool done() const { return index_ >= args_.size(); }
  const std::string &peek() const { return args_[index_]; }
  bool is_option() const { return peek().size() > 2 && peek().compare(0, 2, "--") == 0; }
  std::string take() { return args_[index_++]; }

  // Collects positional words into *words up to the next option, which it
  // takes into *option; false at the end of the arguments.
  bool next_option(std::vector<std::string> *words, std::string *option) {
    while (!done() && !is_option()) words->push_back(take());
    if (done()) return false;
    *option = take();
    return true;
  }

  bool value(const std::string &option, std::string *out) {
    if (done()) return fail(option + " needs a value");
    *out = take();
    return true;
  }

  bool fail(const std::string &message) {
    *error_ = message;
    return false;
  }

 private:
  const std::vector<std::string> &args_;
  std::string *error_;
  size_t index_ = 0;
};

bool parse_int(const std::string &text, int64_t low, int64_t high, int64_t *out) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool parse_ms(ArgReader &reader, const std::string &option, int32_t *out) {
  std::string text;
  int64_t v = 0;
  if (!reader.value(option, &text)) return false;
  if (!parse_int(text, 0, INT32_MAX, &v))
    return reader.fail(option + ": expected milliseconds from 0 to 2147483647, got \"" + text +
                       "\"");
  *out = static_cast<int32_t>(v);
  return true;
}

bool parse_positive(ArgReader &reader, const std::string &option, double high, double *out) {
  std::string text;
  if (!reader.value(option, &text)) return false;
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v <= 0 || v > high)
    return reader.fail(option + ": expected a number above 0 and at most " +
                       std::to_string(static_cast<int64_t>(high)) + ", got \"" + text + "\"");
  *out = v;
  return true;
}

bool parse_size(ArgReader &reader, int32_t *width, int32_t *height) {
  std::string text;
  if (!reader.value("--size", &text)) return false;
  size_t x = text.find('x');
  int64_t w = 0, h = 0;
  if (x == std::string::npos || !parse_int(text.substr(0, x), 16, 4096, &w) ||
      !parse_int(text.substr(x + 1), 16, 4096, &h))
    return reader.fail("--size: expected WIDTHxHEIGHT, each from 16 to 4096, got \"" + text + "\"");
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// --from and --to, shared by clip and join.
struct Range {
  int32_t from = 0, to = 0;
  bool from_set = false, to_set = false;
};

// Takes --from or --to when `option` is one of them; *taken tells whether it was.
bool take_range_option(ArgReader &reader, const std::string &option, Range *range, bool *taken) {
  *taken = option == "--from" || option == "--to";
  if (!*taken) return true;
  bool from = option == "--from";
  (from ? range->from_set : range->to_set) = true;
  return parse_ms(reader, option, from ? &range->from : &range->to);
}

bool require_range(ArgReader &reader, const Range &range) {
  if (!range.from_set || !range.to_set) return reader.fail("--from and --to are required");
  return true;
}

// Takes --mqtt, --mqtt-ca, --mqtt-queue or --mqtt-snapshots when `option` is
// one of them; *taken tells whether it was.
bool take_mqtt_option(ArgReader &reader, const std::string &option, MqttSettings *mqtt,
                      bool *taken) {
  *taken = true;
  if (option == "--mqtt") {
    if (!reader.value(option, &mqtt->url)) return false;
    MqttAddress address;
    std::string error;
    if (!parse_mqtt_url(mqtt->url, &address, &error)) return reader.fail(error);
    return true;
  }
  if (option == "--mqtt-ca") return reader.value(option, &mqtt->ca_file);
  if (option == "--mqtt-snapshots") {
    mqtt->snapshots = true;
    return true;
  }
  if (option == "--mqtt-queue") {
    std::string text;
    int64_t v = 0;
    if (!reader.value(option, &text)) return false;
    if (!parse_int(text, 1, 1000000, &v))
      return reader.fail(option + ": expected a number of events from 1 to 1000000, got \"" + text +
                         "\"");
    mqtt->queue_limit = v;
    return true;
  }
  *taken = false;
  return true;
}

// The companion options make sense only with --mqtt, and a CA file only with TLS.
bool check_mqtt(ArgReader &reader, const MqttSettings &mqtt, bool queue_set) {
  if (mqtt.url.empty() && (!mqtt.ca_file.empty() || mqtt.snapshots || queue_set))
    return reader.fail("--mqtt-ca, --mqtt-queue and --mqtt-snapshots need --mqtt URL");
  if (!mqtt.ca_file.empty() && mqtt.url.rfind("mqtts://", 0) != 0)
    return reader.fail("--mqtt-ca needs an mqtts:// URL");
  return true;
}

// The watch command's storage options, the one camera's part of a run's
// "storage" section. *taken: whether `option` was one of them.
bool take_storage_option(ArgReader &reader, const std::string &option, StorageConfig *storage,
                         bool *taken) {
  *taken = true;
  std::string text, error;
  if (option == "--segment") {
    double seconds = 0;
    if (!parse_positive(reader, option, 900, &seconds)) return false;
    if (seconds < 10) return reader.fail("--segment: expected seconds from 10 to 900");
    storage->segment_ms = static_cast<int64_t>(std::llround(seconds * 1000));
    return true;
  }
  if (option == "--max-age")
    return parse_positive(reader, option, 876000, &storage->limits.max_age_h);
  if (option == "--event-max-age")
    return parse_positive(reader, option, 876000, &storage->limits.event_max_age_h);
  if (option == "--database") return reader.value(option, &storage->database);
  const bool max_bytes = option == "--max-bytes";
  if (max_bytes || option == "--min-free") {
    if (!reader.value(option, &text)) return false;
    if (!parse_byte_limit(text, !max_bytes,
                          max_bytes ? &storage->max_bytes : &storage->min_free_bytes, &error))
      return reader.fail(option + ": " + error);
    return true;
  }
  *taken = false;
  return true;
}

// A time given as ms since 1970 or ISO 8601 local time.
bool parse_time_option(ArgReader &reader, const std::string &option, int64_t *out) {
  std::string text, error;
  if (!reader.value(option, &text)) return false;
  if (!parse_wall_time(text, out, &error)) return reader.fail(option + ": " + error);
  return true;
}

}  // namespace

bool parse_query_options(const std::string &command, const std::vector<std::string> &args,
                         QueryOptions *out, std::string *error) {
  ArgReader reader(args, error);
  QueryOptions o;
  std::vector<std::string> words;
  std::string option;
  const bool clip = command == "clip";
  bool from_set = false, to_set = false;
  while (reader.next_option(&words, &option)) {
    bool ok = true;
    if (option == "--camera")
      ok = reader.value(option, &o.camera);
    else if (option == (clip ? "--from" : "--since"))
      ok = parse_time_option(reader, option, &o.since_ms) && (from_set = true);
    else if (option == (clip ? "--to" : "--until"))
      ok = parse_time_option(reader, option, &o.until_ms) && (to_set = true);
    else if (command == "events" && option == "--kind")
      ok = reader.value(option, &o.kind);
    else if (command == "events" && option == "--limit") {
      std::string text;
      ok = reader.value(option, &text);
      if (ok && !parse_int(text, 1, INT32_MAX, &o.limit))
        return reader.fail("--limit: expected a whole number above 0, got \"" + text + "\"");
    } else
      return reader.fail("unknown option " + option);
    if (!ok) return false;
  }
  const size_t wanted = clip ? 2 : 1;
  if (words.size() != wanted)
    return reader.fail(command + (clip ? " needs CONFIG and OUTPUT" : " needs a CONFIG file"));
  o.config_path = words[0];
  if (clip) {
    o.output = words[1];
    if (o.camera.empty() || !from_set || !to_set)
      return reader.fail("clip by wall time needs --camera, --from and --to");
  }
  if (o.until_ms < o.since_ms) return reader.fail("the end of the range is before its start");
  *out = o;
  return true;
}

bool parse_watch_options(const std::vector<std::string> &args, WatchOptions *out,
                         std::string *error) {
  ArgReader reader(args, error);
  WatchOptions o;
  CameraConfig &camera = o.settings.camera;
  bool queue_set = false;
  while (!reader.done()) {
    if (!reader.is_option()) {
      if (!camera.source.empty())
        return reader.fail("unexpected argument \"" + reader.peek() + "\"");
      camera.source = reader.take();
      continue;
    }
    std::string option = reader.take();
    bool ok = true;
    if (option == "--size")
      ok = parse_size(reader, &camera.width, &camera.height);
    else if (option == "--fps")
      ok = parse_positive(reader, option, 100, &camera.fps);
    else if (option == "--record")
      ok = reader.value(option, &camera.record_dir);
    else if (option == "--rules")
      ok = reader.value(option, &o.rules_path);
    else if (option == "--publish")
      ok = reader.value(option, &camera.publish_path);
    else if (option == "--snapshots")
      ok = reader.value(option, &camera.snapshots_dir);
    else if (option == "--objects")
      ok = reader.value(option, &camera.objects_path);
    else if (option == "--duration")
      ok = parse_positive(reader, option, 31536000, &o.settings.duration_s);
    else if (option == "--stall")
      ok = parse_positive(reader, option, 3600, &camera.stall_s);
    else if (option == "--lag")
      ok = parse_positive(reader, option, 3600, &camera.lag_s);
    else if (option == "--large")
      camera.large = true;
    else if (option == "--once")
      camera.once = true;
    else if (option == "--quiet")
      o.settings.quiet = true;
    else {
      bool taken = false;
      ok = take_storage_option(reader, option, &o.settings.storage, &taken);
      if (ok && !taken) ok = take_mqtt_option(reader, option, &o.settings.mqtt, &taken);
      if (ok && !taken) return reader.fail("unknown option " + option);
      queue_set = queue_set || option == "--mqtt-queue";
    }
    if (!ok) return false;
  }
  if (!check_mqtt(reader, o.settings.mqtt, queue_set)) return false;
  if (camera.source.empty())
    return reader.fail("watch needs a SOURCE (a URL, a file or device:N:Name)");
  const StorageConfig no_storage;
  const StorageConfig &storage = o.settings.storage;
  if (camera.record_dir.empty() &&
      (storage.segment_ms != no_storage.segment_ms || storage.limits.max_age_h >= 0 ||
       storage.limits.event_max_age_h >= 0 || storage.max_bytes.set() ||
       storage.min_free_bytes.set() || !storage.database.empty()))
    return reader.fail(
        "--segment, --max-age, --event-max-age, --max-bytes, --min-free and --database need "
        "--record DIR");
  if (camera.large && camera.publish_path.empty())
    return reader.fail("--large needs --publish FILE");
  if (o.settings.mqtt.snapshots && camera.snapshots_dir.empty())
    return reader.fail("--mqtt-snapshots needs --snapshots DIR");
  *out = o;
  return true;
}

bool parse_run_options(const std::vector<std::string> &args, RunOptions *out, std::string *error) {
  ArgReader reader(args, error);
  RunOptions o;
  while (!reader.done()) {
    if (!reader.is_option()) {
      if (!o.config_path.empty())
        return reader.fail("unexpected argument \"" + reader.peek() + "\"");
      o.config_path = reader.take();
      continue;
    }
    std::string option = reader.take();
    bool ok = true;
    if (option == "--duration")
      ok = parse_positive(reader, option, 31536000, &o.duration_s);
    else if (option == "--check")
      o.check = true;
    else if (option == "--quiet")
      o.quiet = true;
    else if (option == "--http") {
      std::string host, fault;
      uint16_t port = 0;
      ok = reader.value(option, &o.http_listen);
      if (ok && !web::parse_listen(o.http_listen, &host, &port, &fault))
        return reader.fail("--http: " + fault);
    } else {
      // Checked against the configuration's "mqtt" section once it is loaded.
      bool taken = false;
      ok = take_mqtt_option(reader, option, &o.mqtt, &taken);
      if (ok && !taken) return reader.fail("unknown option " + option);
      o.mqtt_queue_set = o.mqtt_queue_set || option == "--mqtt-queue";
    }
    if (!ok) return false;
  }
  if (o.config_path.empty()) return reader.fail("run needs a CONFIG file");
  *out = o;
  return true;
}

bool parse_clip_options(const std::vector<std::string> &args, ClipOptions *out,
                        std::string *error) {
  ArgReader reader(args, error);
  ClipOptions o;
  std::vector<std::string> words;
  Range range;
  std::string option;
  while (reader.next_option(&words, &option)) {
    bool taken = false;
    if (!take_range_option(reader, option, &range, &taken)) return false;
    if (!taken) return reader.fail("unknown option " + option);
  }
  if (words.size() != 2) return reader.fail("clip needs INPUT and OUTPUT");
  if (!require_range(reader, range)) return false;
  if (range.to < range.from) return reader.fail("--to must not be before --from");
  o.from_ms = range.from;
  o.to_ms = range.to;
  o.input = words[0];
  o.output = words[1];
  *out = o;
  return true;
}

bool parse_join_options(const std::vector<std::string> &args, JoinOptions *out,
                        std::string *error) {
  ArgReader reader(args, error);
  JoinOptions o;
  std::vector<std::string> words;
  Range range;
  bool gaps_set = false;
  std::string option;
  while (reader.next_option(&words, &option)) {
    bool taken = false;
    if (!take_range_option(reader, option, &range, &taken)) return false;
    if (taken) continue;
    if (option == "--gaps") {
      std::string text;
      if (!reader.value(option, &text)) return false;
      size_t start = 0;
      for (;;) {
        size_t comma = text.find(',', start);
        std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int64_t v = 0;
        if (!parse_int(item, 0, INT32_MAX, &v))
          return reader.fail("--gaps: expected comma-separated milliseconds, got \"" + text + "\"");
        o.gaps_ms.push_back(static_cast<int32_t>(v));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      gaps_set = true;
    } else {
      return reader.fail("unknown option " + option);
    }
  }
  if (words.size() < 2) return reader.fail("join needs OUTPUT and at least one FILE");
  o.output = words[0];
  o.files.assign(words.begin() + 1, words.end());
  if (!gaps_set) o.gaps_ms.assign(o.files.size(), 0);
  if (o.gaps_ms.size() != o.files.size())
    return reader.fail("--gaps: " + std::to_string(o.gaps_ms.size()) + " gaps for " +
                       std::to_string(o.files.size()) + " files; give one per file");
  if (!require_range(reader, range)) return false;
  o.from_ms = range.from;
  o.to_ms = range.to;
  *out = o;
  return true;
}

bool parse_scan_options(const std::vector<std::string> &args, ScanOptions *out,
                        std::string *error) {
  ArgReader reader(args, error);
  ScanOptions o;
  ScanSettings &scan = o.settings;
  std::vector<std::string> words;
  Range range;
  bool queue_set = false;
  std::string option;
  while (reader.next_option(&words, &option)) {
    bool taken = false;
    if (!take_range_option(reader, option, &range, &taken)) return false;
    if (taken) continue;
    bool ok = true;
    if (option == "--size") {
      ok = parse_size(reader, &scan.width, &scan.height);
    } else if (option == "--every") {
      std::string text;
      int64_t every = 0;
      ok = reader.value(option, &text);
      if (ok && !parse_int(text, 1, 1000000, &every))
        return reader.fail("--every: expected a whole number from 1 to 1000000, got \"" + text +
                           "\"");
      scan.every = static_cast<int32_t>(every);
    } else if (option == "--rules") {
      ok = reader.value(option, &o.rules_path);
    } else if (option == "--snapshots") {
      ok = reader.value(option, &scan.snapshots_dir);
    } else if (option == "--objects") {
      ok = reader.value(option, &scan.objects_path);
    } else if (option == "--quiet") {
      scan.quiet = true;
    } else {
      bool taken_mqtt = false;
      ok = take_mqtt_option(reader, option, &scan.mqtt, &taken_mqtt);
      if (ok && !taken_mqtt) return reader.fail("unknown option " + option);
      queue_set = queue_set || option == "--mqtt-queue";
    }
    if (!ok) return false;
  }
  if (words.size() != 1)
    return reader.fail(words.empty() ? "scan needs a FILE" : "scan takes one FILE");
  if (!check_mqtt(reader, scan.mqtt, queue_set)) return false;
  if (scan.mqtt.snapshots && scan.snapshots_dir.empty())
    return reader.fail("--mqtt-snapshots needs --snapshots DIR");
  if (range.from_set) scan.from_ms = range.from;
  if (range.to_set) scan.to_ms = range.to;
  if (range.to_set && scan.to_ms < scan.from_ms)
    return reader.fail("--to must not be before --from");
  scan.file = words[0];
  *out = o;
  return true;
}

bool parse_demo_options(const std::vector<std::string> &args, DemoOptions *out,
                        std::string *error) {
  ArgReader reader(args, error);
  DemoOptions o;
  while (!reader.done()) {
    std::string option = reader.take();
    if (option == "--out") {
      if (!reader.value(option, &o.out_dir)) return false;
    } else if (option == "--quiet") {
      o.quiet = true;
    } else {
      return reader.fail(option.compare(0, 2, "--") == 0
                             ? "unknown option " + option
                             : "unexpected argument \"" + option + "\"");
    }
  }
  *out = o;
  return true;
}

}  // namespace framewatch
