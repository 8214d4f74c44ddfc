/*
 * Defines each command's command-line form once, as a CommandTable filled by a define_ function
 * that binds CLI11 options into an options struct, and uses that same table both to parse
 * arguments and to render usage and help. parse_form builds a fresh table over a local options
 * struct. parse_with runs CLI11 and then the table's own rules in a fixed order: extra words,
 * missing words, required groups, needs, checks. Only a full success moves the result out. forms()
 * lists every form in usage order, and each help or usage text is rendered on demand from a fresh
 * table.
 */
#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "output/naming.h"
#include "storage/byte_size.h"
#include "storage/wall_time.h"
#include "web/web_settings.h"

namespace framewatch {
namespace {

// Usage and help lines are wrapped before this column.
constexpr size_t kWidth = 100;

// The table of one form of a command: CLI11 parses the options bound in
// `app`; the rest says what CLI11 does not: the faults for missing or extra
// words, options that must come together or need another, and checks across
// options. Help and usage are rendered from the same table.
struct CommandTable {
  // Several options given together: all of them, else `fault`.
  struct Required {
    std::vector<std::string> options;
    std::string fault;
  };
  // Any of `options` needs `needed` given too.
  struct Need {
    std::vector<std::string> options;
    std::string needed;
  };

  CommandTable(const std::string &command, const std::string &summary)
      : app(summary, "framewatch " + command), name(command) {
    app.set_help_flag();  // --help is answered before parsing, for every command alike
    app.allow_extras();   // unknown options and extra words get this program's own faults
    // A repeated option keeps its last value, e.g. "--fps 5 --fps 8" gives 8, though each
    // occurrence still passes through its check as it is met.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }

  CLI::App app;
  std::string name;
  std::string missing_words;  // a positional word is missing; empty: the words are optional
  std::string extra_words;    // more words than it takes; empty: unexpected argument "WORD"
  std::vector<Required> required;
  std::vector<Need> needs;
  std::vector<std::function<std::string()>> checks;  // each returns its fault, or ""
};

// Reads an option's text into the settings; returns the whole fault
// ("--size: expected ...") or "".
using ReadText = std::function<std::string(const std::string &text)>;

// An option with a value that `read` checks and stores, as soon as it is met
// (so the first bad option on the line is the one reported).
CLI::Option *add_value(CommandTable &t, const std::string &name, const std::string &type,
                       const std::string &help, ReadText read) {
  // The callback gets the raw text; throwing ValidationError there makes CLI11's parse fail, and
  // parse_with reports the fault text.
  CLI::Option *option = t.app.add_option_function<std::string>(
      name,
      [read = std::move(read)](const std::string &text) {
        const std::string fault = read(text);
        if (!fault.empty()) throw CLI::ValidationError(fault);
      },
      help);
  // trigger_on_parse runs the callback as the option is read rather than after all arguments,
  // which is what makes the first bad option the one reported.
  return option->type_name(type)->trigger_on_parse();
}

CLI::Option *add_text(CommandTable &t, const std::string &name, const std::string &type,
                      std::string *out, const std::string &help) {
  // Stored by CLI11 with no check of its own; any rule on such a value comes from the table's
  // needs or checks.
  return t.app.add_option(name, *out, help)->type_name(type);
}

// A base-10 whole number in [low, high]; refuses empty text, trailing characters and overflow
// (strtoll sets errno). E.g. with 16..4096, "480" gives 480 while "12" and "480px" give false.
bool parse_int(const std::string &text, int64_t low, int64_t high, int64_t *out) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// The option's text as a fault quotes it: a source given in the wrong place
// may be in it.
std::string got(const std::string &text) { return ", got \"" + shown_source(text) + "\""; }

// A whole number from `low` to `high`; `expected` says what in the fault.
void add_int(CommandTable &t, const std::string &name, const std::string &type, int64_t low,
             int64_t high, const std::string &expected, const std::string &help,
             const std::function<void(int64_t)> &store) {
  add_value(t, name, type, help, [=](const std::string &text) {
    int64_t v = 0;
    // The fault names the option and quotes the text, e.g. --every: expected a whole number from 1
    // to 1000000, got "0".
    if (!parse_int(text, low, high, &v)) return name + ": expected " + expected + got(text);
    store(v);
    return std::string();
  });
}

void add_ms(CommandTable &t, const std::string &name, int32_t *out, const std::string &help) {
  // The INT32_MAX bound makes the narrowing to int32 lossless.
  add_int(t, name, "MS", 0, INT32_MAX, "milliseconds from 0 to 2147483647", help,
          [out](int64_t v) { *out = static_cast<int32_t>(v); });
}

// A number above 0 and at most `high`.
void add_positive(CommandTable &t, const std::string &name, const std::string &type, double high,
                  double *out, const std::string &help) {
  add_value(t, name, type, help, [=](const std::string &text) {
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Only strictly positive finite values: with high 100, 0 and 101 fail and 0.5 passes. The
    // bound appears in the fault as a whole number.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v <= 0 || v > high)
      return name + ": expected a number above 0 and at most " +
             std::to_string(static_cast<int64_t>(high)) + got(text);
    *out = v;
    return std::string();
  });
}

void add_size(CommandTable &t, int32_t *width, int32_t *height, const std::string &help) {
  add_value(t, "--size", "WxH", help, [=](const std::string &text) {
    // Split at the first 'x': "640x480" gives 640 and 480; "640x480x2" leaves "480x2" for the
    // height, which fails.
    const size_t x = text.find('x');
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !parse_int(text.substr(0, x), 16, 4096, &w) ||
        !parse_int(text.substr(x + 1), 16, 4096, &h))
      return "--size: expected WIDTHxHEIGHT, each from 16 to 4096" + got(text);
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return std::string();
  });
}

// A time given as ms since 1970 or ISO 8601 local time.
void add_wall_time(CommandTable &t, const std::string &name, int64_t *out,
                   const std::string &help) {
  add_value(t, name, "T", help, [=](const std::string &text) {
    std::string error;
    // parse_wall_time's own message follows the option's name.
    return parse_wall_time(text, out, &error) ? std::string() : name + ": " + error;
  });
}

void add_quiet(CommandTable &t, bool *quiet, const std::string &help) {
  t.app.add_flag("--quiet", *quiet, help);
}

// --mqtt and its companions; queue_set (may be null) tells whether
// --mqtt-queue was given. With `need_mqtt` the companions need --mqtt here
// (run takes them over its configuration's section instead).
void add_mqtt(CommandTable &t, MqttSettings *mqtt, bool *queue_set, bool need_mqtt) {
  // The URL is parsed only to check it; the text itself is stored, and a parse fault is returned
  // as the parser words it.
  add_value(t, "--mqtt", "URL",
            "also publishes the events to a broker: mqtt[s]://[user:password@]host[:port][/prefix]",
            [mqtt](const std::string &text) {
              MqttAddress address;
              std::string error;
              if (!parse_mqtt_url(text, &address, &error)) return error;
              mqtt->url = text;
              return std::string();
            });
  add_text(t, "--mqtt-ca", "FILE", &mqtt->ca_file,
           "with an mqtts:// URL: the CA certificates (PEM) the broker's certificate must chain to "
           "(default: "
           "the system's store)");
  add_int(t, "--mqtt-queue", "N", 1, 1000000, "a number of events from 1 to 1000000",
          "events held while the broker cannot take them (default 10000)", [=](int64_t v) {
            mqtt->queue_limit = v;
            if (queue_set) *queue_set = true;
          });
  t.app.add_flag("--mqtt-snapshots", mqtt->snapshots, "also publishes each event's snapshot PNG");
  // run checks the companions against its configuration's section instead, in run_mqtt_settings.
  if (!need_mqtt) return;
  t.needs.push_back({{"--mqtt-ca", "--mqtt-queue", "--mqtt-snapshots"}, "--mqtt"});
  // --mqtt-snapshots sits in two needs: usage nests it under --mqtt, the first, and parse_with
  // checks the --mqtt need first.
  t.needs.push_back({{"--mqtt-snapshots"}, "--snapshots"});
  t.checks.emplace_back([mqtt] {
    return mqtt->ca_file.empty() || mqtt->url.rfind("mqtts://", 0) == 0
               ? std::string()
               : "--mqtt-ca needs an mqtts:// URL";
  });
}

// The watch command's storage options: the one camera's part of a run's
// "storage" section.
void add_storage(CommandTable &t, StorageConfig *storage) {
  add_value(t, "--segment", "SECONDS", "length of a recording segment, 10..900 (default 60)",
            [storage](const std::string &text) {
              char *end = nullptr;
              const double seconds = std::strtod(text.c_str(), &end);
              if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 10 ||
                  seconds > 900)
                return std::string("--segment: expected seconds from 10 to 900");
              // Stored in milliseconds, rounded: 12.5 gives 12500, while 9.99 and 901 fail.
              storage->segment_ms = static_cast<int64_t>(std::llround(seconds * 1000));
              return std::string();
            });
  add_positive(t, "--max-age", "HOURS", 876000, &storage->limits.max_age_h,
               "recordings older than this are deleted");
  add_positive(t, "--event-max-age", "HOURS", 876000, &storage->limits.event_max_age_h,
               "recordings with events are kept this long instead");
  // Binds one byte-limit option; percent allows the N% form, which only --min-free takes.
  const auto add_bytes = [&](const std::string &name, const std::string &type, bool percent,
                             ByteLimit *limit, const std::string &help) {
    add_value(t, name, type, help, [=](const std::string &text) {
      std::string error;
      return parse_byte_limit(text, percent, limit, &error) ? std::string() : name + ": " + error;
    });
  };
  add_bytes("--max-bytes", "SIZE", false, &storage->max_bytes,
            "the recordings' total size at most (500MB, 20GiB, ...)");
  add_bytes("--min-free", "SIZE|N%", true, &storage->min_free_bytes,
            "room the volume keeps free, in bytes or as a share of it");
  add_text(t, "--database", "FILE", &storage->database,
           "the catalogue file (default: framewatch.db in DIR)");
  // Every storage option needs --record, so usage nests them all inside its brackets.
  t.needs.push_back(
      {{"--segment", "--max-age", "--event-max-age", "--max-bytes", "--min-free", "--database"},
       "--record"});
}

// --from and --to on a file's timeline, given together.
void add_range(CommandTable &t, int32_t *from_ms, int32_t *to_ms, const std::string &from_help,
               const std::string &to_help) {
  add_ms(t, "--from", from_ms, from_help);
  add_ms(t, "--to", to_ms, to_help);
  // One Required group: if either is missing, the same message is reported.
  t.required.push_back({{"--from", "--to"}, "--from and --to are required"});
}

void check_range_order(CommandTable &t, const int32_t *from_ms, const int32_t *to_ms) {
  t.checks.emplace_back(
      [=] { return *to_ms >= 0 && *to_ms < *from_ms ? "--to must not be before --from" : ""; });
}

void define_watch(CommandTable &t, WatchOptions *o) {
  // SOURCE and most options write straight into the camera of the watch settings.
  CameraConfig &camera = o->settings.camera;
  add_text(t, "SOURCE", "", &camera.source,
           "a URL, a file path or device:N:Name (see `framewatch cameras`)");
  add_size(t, &camera.width, &camera.height,
           "the box the source's aspect ratio is fitted into, each side 16..4096 (default "
           "640x480)");
  add_positive(t, "--fps", "N", 100, &camera.fps, "frames analysed per second (default 10)");
  add_text(t, "--record", "DIR", &camera.record_dir, "rolling recording into DIR, in segments");
  add_text(t, "--rules", "FILE", &o->rules_path, "regions and lines (default: motion events only)");
  add_text(t, "--publish", "FILE", &camera.publish_path, "publishes frames into the frame file");
  t.app.add_flag("--large", camera.large, "publishes every frame at full size");
  add_text(t, "--snapshots", "DIR", &camera.snapshots_dir, "one PNG per frame with events");
  add_text(t, "--objects", "FILE", &camera.objects_path,
           "one JSON line per analysed frame with the objects that count");
  add_positive(t, "--duration", "SECONDS", 31536000, &o->settings.duration_s,
               "stops after this long (default: until stopped)");
  add_positive(t, "--stall", "SECONDS", 3600, &camera.stall_s,
               "no frame for this long: the source is opened again (default 10)");
  add_positive(t, "--lag", "SECONDS", 3600, &camera.lag_s,
               "a frame older than this raises lagging (default 3)");
  t.app.add_flag("--once", camera.once, "ends when the source ends or stalls");
  add_quiet(t, &o->settings.quiet, "no status line or summary");
  add_storage(t, &o->settings.storage);
  add_mqtt(t, &o->settings.mqtt, nullptr, true);
  t.needs.push_back({{"--large"}, "--publish"});
  // With missing_words set, SOURCE is required and shown bare in usage.
  t.missing_words = "watch needs a SOURCE (a URL, a file or device:N:Name)";
}

void define_run(CommandTable &t, RunOptions *o) {
  add_text(t, "CONFIG.json", "", &o->config_path, "the cameras and their settings");
  add_positive(t, "--duration", "SECONDS", 31536000, &o->duration_s,
               "stops after this long (default: until stopped)");
  t.app.add_flag("--check", o->check, "only loads the file and lists the cameras");
  add_quiet(t, &o->quiet, "no status lines or summaries");
  // Checked against the configuration's "mqtt" section once it is loaded.
  add_mqtt(t, &o->mqtt, &o->mqtt_queue_set, false);
  // Only the ADDR:PORT form is checked here; the text is kept as given.
  add_value(t, "--http", "ADDR:PORT", "serves the web view there", [o](const std::string &text) {
    std::string host, fault;
    uint16_t port = 0;
    if (!web::parse_listen(text, &host, &port, &fault)) return "--http: " + fault;
    o->http_listen = text;
    return std::string();
  });
  t.missing_words = "run needs a CONFIG file";
}

void define_scan(CommandTable &t, ScanOptions *o) {
  ScanSettings &scan = o->settings;
  add_text(t, "FILE", "", &scan.file, "the recorded file to analyse");
  add_text(t, "--rules", "FILE", &o->rules_path, "regions and lines (default: motion events only)");
  add_int(t, "--every", "N", 1, 1000000, "a whole number from 1 to 1000000",
          "analyses every Nth picture (default 1)",
          [&scan](int64_t v) { scan.every = static_cast<int32_t>(v); });
  add_ms(t, "--from", &scan.from_ms, "starts at this time of the file (default 0)");
  add_ms(t, "--to", &scan.to_ms, "ends at this time of the file (default: its end)");
  add_text(t, "--snapshots", "DIR", &scan.snapshots_dir, "one PNG per picture with events");
  add_text(t, "--objects", "FILE", &scan.objects_path,
           "one JSON line per analysed picture with the objects that count");
  add_size(t, &scan.width, &scan.height, "the processing size's box (default 320x240)");
  add_quiet(t, &scan.quiet, "no progress bar or summary");
  add_mqtt(t, &scan.mqtt, nullptr, true);
  t.missing_words = "scan needs a FILE";
  // scan takes one positional, so a second word gets this message rather than the generic one.
  t.extra_words = "scan takes one FILE";
  check_range_order(t, &scan.from_ms, &scan.to_ms);
}

// events, recordings, and clip by wall time: the catalogue's queries.
void define_query(CommandTable &t, QueryOptions *o) {
  // One definition serves three forms; the table's name picks the clip variant, whose positionals
  // and option names differ.
  const bool clip = t.name == "clip";
  add_text(t, "CONFIG.json", "", &o->config_path, "the run configuration whose catalogue is read");
  if (clip) add_text(t, "OUTPUT", "", &o->output, "the clip to write");
  add_text(t, "--camera", "NAME", &o->camera,
           clip ? "the camera whose recordings are cut" : "only this camera's");
  // Both forms store into since_ms and until_ms; only the option names differ, --from and --to for
  // clip, --since and --until for the others.
  add_wall_time(t, clip ? "--from" : "--since", &o->since_ms,
                clip ? "where the clip starts" : "only from this time on");
  add_wall_time(t, clip ? "--to" : "--until", &o->until_ms,
                clip ? "where the clip ends" : "only up to this time");
  if (t.name == "events") {
    add_text(t, "--kind", "K", &o->kind, "only events of this kind (line_crossed, ...)");
    add_int(t, "--limit", "N", 1, INT32_MAX, "a whole number above 0", "only the newest N",
            [o](int64_t v) { o->limit = v; });
  }
  if (clip) {
    t.missing_words = "clip needs CONFIG and OUTPUT";
    t.required.push_back(
        {{"--camera", "--from", "--to"}, "clip by wall time needs --camera, --from and --to"});
  } else {
    t.missing_words = t.name + " needs a CONFIG file";
  }
  // Extra words get the same message as missing ones.
  t.extra_words = t.missing_words;
  // E.g. --since 2000 --until 1000 fails; equal ends pass.
  t.checks.emplace_back(
      [o] { return o->until_ms < o->since_ms ? "the end of the range is before its start" : ""; });
}

void define_clip(CommandTable &t, ClipOptions *o) {
  add_text(t, "INPUT", "", &o->input, "the recorded file");
  add_text(t, "OUTPUT", "", &o->output, "the clip to write; its extension chooses the container");
  add_range(t, &o->from_ms, &o->to_ms, "where the clip starts, on INPUT's own timeline",
            "where it ends (included)");
  t.missing_words = "clip needs INPUT and OUTPUT";
  t.extra_words = t.missing_words;
  check_range_order(t, &o->from_ms, &o->to_ms);
}

void define_join(CommandTable &t, JoinOptions *o) {
  add_text(t, "OUTPUT", "", &o->output, "the clip to write");
  // A vector positional takes every word after OUTPUT, so usage shows it as FILE....
  t.app.add_option("FILE", o->files, "consecutive recorded files");
  add_value(t, "--gaps", "MS,...", "one gap per file, placed before it (default: all 0)",
            [o](const std::string &text) {
              o->gaps_ms.clear();
              // The appended comma makes getline yield each item, and turns an empty or
              // trailing-comma --gaps into an empty item that parse_int refuses; "0,500,0" gives
              // three gaps.
              std::stringstream items(text + ",");
              std::string item;
              while (std::getline(items, item, ',')) {
                int64_t v = 0;
                if (!parse_int(item, 0, INT32_MAX, &v))
                  return "--gaps: expected comma-separated milliseconds" + got(text);
                o->gaps_ms.push_back(static_cast<int32_t>(v));
              }
              return std::string();
            });
  add_range(t, &o->from_ms, &o->to_ms, "where the clip starts, on the first file's timeline",
            "where it ends, on the last file's");
  t.missing_words = "join needs OUTPUT and at least one FILE";
  // Runs after parsing, when all files are known: without --gaps each file gets gap 0; with it the
  // counts must match, e.g. "--gaps 0,500" for three files fails with "2 gaps for 3 files".
  t.checks.emplace_back([o, gaps = t.app.get_option("--gaps")] {
    if (gaps->count() == 0) o->gaps_ms.assign(o->files.size(), 0);
    if (o->gaps_ms.size() == o->files.size()) return std::string();
    return "--gaps: " + std::to_string(o->gaps_ms.size()) + " gaps for " +
           std::to_string(o->files.size()) + " files; give one per file";
  });
}

void define_demo(CommandTable &t, DemoOptions *o) {
  add_text(t, "--out", "DIR", &o->out_dir,
           "where the demo's files go (default: ./framewatch-demo-<timestamp>)");
  add_quiet(t, &o->quiet, "no progress");
  add_value(
      t, "--serve", "ADDR:PORT",
      "afterwards, serves the page over the demo's recording and events until Ctrl-C",
      [o](const std::string &text) {
        std::string host, fault;
        uint16_t port = 0;
        if (!web::parse_listen(text, &host, &port, &fault)) return "--serve: " + fault;
        // A host that parse_listen accepts is still refused unless it is loopback.
        if (!web::is_loopback(host))
          return std::string("--serve: the demo's page is for this machine: 127.0.0.1 or ::1");
        o->serve = text;
        return std::string();
      });
}

void define_volume(CommandTable &t, std::string *path) {
  add_text(t, "PATH", "", path, "a file or folder on the volume");
  t.missing_words = "volume needs exactly one PATH";
  t.extra_words = t.missing_words;
}

// Binds nothing, so any word is extra and gets "<command> takes no arguments", and any option is
// unknown.
void define_no_arguments(CommandTable &t, std::string * /*nothing*/) {
  t.extra_words = t.name + " takes no arguments";
}

void define_help(CommandTable &t, std::string *command) {
  // No missing_words, so COMMAND is optional and bracketed in usage.
  add_text(t, "COMMAND", "", command, "the command to describe (default: every command's usage)");
}

// "a, b and c"
std::string listed(const std::vector<std::string> &names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// The option's name with its value: "--size WxH", "FILE...", "--quiet".
std::string shown_option(const CLI::Option &option) {
  // A positional taking more than one value gets "...", e.g. "FILE..."; flags (no values) and
  // options without a type name show bare.
  if (option.get_positional())
    return option.get_name() + (option.get_expected_max() > 1 ? "..." : "");
  const std::string type = option.get_type_name();
  return option.get_name() + (option.get_type_size_max() == 0 || type.empty() ? "" : " " + type);
}

// The words of the usage line, in table order: positionals and required
// options bare, the rest in brackets, an option that needs another inside
// that one's brackets. A line may break between any two of them.
std::vector<std::string> usage_words(const CommandTable &t) {
  // The option this one depends on, from the first Need listing it; "" for options that need none.
  const auto first_needed = [&](const std::string &name) -> std::string {
    for (const CommandTable::Need &need : t.needs)
      for (const std::string &option : need.options)
        if (option == name) return need.needed;
    return "";
  };
  const auto is_required = [&](const std::string &name) {
    for (const CommandTable::Required &r : t.required)
      for (const std::string &option : r.options)
        if (option == name) return true;
    return false;
  };
  const std::vector<const CLI::Option *> options = t.app.get_options();
  std::vector<std::string> words;
  // Recursive: each option is followed by those whose first need is it, inside its bracket; e.g.
  // watch gives "[--publish FILE [--large]]" and puts the three MQTT companions inside "[--mqtt
  // URL ...]".
  std::function<void(const CLI::Option *, bool)> add = [&](const CLI::Option *option,
                                                           bool bracketed) {
    std::vector<const CLI::Option *> inner;
    for (const CLI::Option *other : options)
      if (first_needed(other->get_name()) == option->get_name()) inner.push_back(other);
    std::string word = shown_option(*option);
    if (bracketed) word = "[" + word + (inner.empty() ? "]" : "");
    words.push_back(word);
    for (const CLI::Option *other : inner) add(other, true);
    if (bracketed && !inner.empty()) words.back() += "]";
  };
  // Only options that need nothing start a group here; the others appear inside the brackets of
  // the option they need.
  for (const CLI::Option *option : options)
    if (first_needed(option->get_name()).empty())
      add(option,
          option->get_positional() ? t.missing_words.empty() : !is_required(option->get_name()));
  return words;
}

// "framewatch COMMAND WORDS...", wrapped under the first word after the
// command at the same places whatever the indent ("usage: " or "  "), so the
// usage under a fault reads as the help's.
std::string usage_lines(const CommandTable &t, const std::string &indent) {
  // 7 is the length of "usage: ", so lines break at the same words with either indent.
  constexpr size_t kUsageWidth = kWidth - 7;
  std::vector<std::string> lines = {"framewatch " + t.name};
  const std::string hanging(lines[0].size(), ' ');
  for (const std::string &word : usage_words(t)) {
    // A new line starts only when the current one already holds a word past the hanging indent, so
    // a very long word never leaves an empty line.
    if (lines.back().size() + 1 + word.size() > kUsageWidth && lines.back().size() > hanging.size())
      lines.push_back(hanging);
    lines.back() += " " + word;
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i == 0 ? indent : std::string(indent.size(), ' ')) + lines[i] + "\n";
  return text;
}

// "  NAME  words of help", the help wrapped under itself.
std::string option_line(const std::string &name, const std::string &help) {
  constexpr size_t kColumn = 24;
  const std::string indent(kColumn, ' ');
  std::string text = "  " + name;
  // Names up to 20 characters are padded to column 24; longer ones put their help on the next line
  // at that column. E.g. "  --size WxH" (12 characters) gets 12 spaces.
  text += text.size() + 2 <= kColumn ? std::string(kColumn - text.size(), ' ') : "\n" + indent;
  std::istringstream words(help);
  std::string word, line;
  while (words >> word) {
    // Wraps the help so no line runs past kWidth, except a single word longer than the room left.
    if (!line.empty() && kColumn + line.size() + 1 + word.size() > kWidth) {
      text += line + "\n" + indent;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return text + line + "\n";
}

std::string help_text(const CommandTable &t) {
  std::string text = usage_lines(t, "usage: ") + t.app.get_description() + "\n\n";
  for (const CLI::Option *option : t.app.get_options())
    text += option_line(shown_option(*option), option->get_description());
  // The help flag was removed from the CLI11 app, so its line is added here by hand.
  return text + option_line("-h, --help", "prints this help");
}

// Parses `args` with the table; false with *error on a fault.
bool parse_with(CommandTable &t, const std::vector<std::string> &args, std::string *error) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    t.app.parse(reversed);
  } catch (const CLI::ArgumentMismatch &e) {
    // The only mismatch single-valued options give: "NAME: 1 required TYPE missing".
    const std::string what = e.what();
    *error = what.substr(0, what.find(':')) + " needs a value";
    return false;
  } catch (const CLI::ParseError &e) {
    *error = e.what();
    return false;
  }
  // allow_extras leaves unknown options and surplus words here instead of failing the parse.
  const std::vector<std::string> extra = t.app.remaining();
  if (!extra.empty()) {
    const std::string &word = extra.front();
    // A word starting with '-' and longer than one character is an unknown option; a lone "-"
    // counts as a surplus word.
    if (word.size() > 1 && word[0] == '-')
      *error = "unknown option " + word;
    else
      *error = t.extra_words.empty() ? "unexpected argument \"" + shown_source(word) + "\""
                                     : t.extra_words;
    return false;
  }
  // A missing positional is a fault only for tables with missing_words; help has none, so its
  // COMMAND may be absent.
  for (const CLI::Option *option : t.app.get_options())
    if (option->get_positional() && option->count() == 0 && !t.missing_words.empty()) {
      *error = t.missing_words;
      return false;
    }
  // Faults are found in this order: extras, missing positionals, required groups, needs, then
  // checks; only the first is reported.
  for (const CommandTable::Required &r : t.required)
    for (const std::string &name : r.options)
      if (t.app.get_option(name)->count() == 0) {
        *error = r.fault;
        return false;
      }
  for (const CommandTable::Need &need : t.needs) {
    // A need holds when its needed option is given; otherwise any listed option given is a fault
    // naming all of them, e.g. "--mqtt-ca, --mqtt-queue and --mqtt-snapshots need --mqtt URL".
    if (t.app.get_option(need.needed)->count() > 0) continue;
    for (const std::string &name : need.options)
      if (t.app.get_option(name)->count() > 0) {
        const CLI::Option *needed = t.app.get_option(need.needed);
        *error = listed(need.options) + (need.options.size() > 1 ? " need " : " needs ") +
                 shown_option(*needed);
        return false;
      }
  }
  // Checks run in the order added and may change the options (join fills its gaps); each returns
  // "" when satisfied.
  for (const auto &check : t.checks) {
    *error = check();
    if (!error->empty()) return false;
  }
  // Cleared for tables without checks, so *error is "" on success.
  error->clear();
  return true;
}

// A command's form: its name, what it does, and how its table is defined.
struct Form {
  std::string command;
  std::string summary;
  std::function<std::string()> help;   // renders the table's help
  std::function<std::string()> usage;  // renders its usage lines, indented by two
};

template <typename Options>
Form form(const std::string &command, const std::string &summary,
          void (*define)(CommandTable &, Options *)) {
  // A fresh table over a throwaway Options for each render, because the table's bindings point
  // into that Options.
  const auto render = [=](bool help) {
    Options options;
    CommandTable t(command, summary);
    define(t, &options);
    return help ? help_text(t) : usage_lines(t, "  ");
  };
  return {command, summary, [=] { return render(true); }, [=] { return render(false); }};
}

// Every form of every command, in the order the usage lists them.
const std::vector<Form> &forms() {
  // clip appears twice: command_help joins both forms' help, command_usage lists both, and
  // is_command needs only one match.
  static const std::vector<Form> all = {
      form("watch", "Watches a source and prints its events, one JSON object per line.",
           define_watch),
      form("run", "Watches every camera of a configuration file at once.", define_run),
      form("scan", "Analyses every picture of a recorded file as fast as it decodes.", define_scan),
      form("events", "Prints the events of the configuration's catalogue.", define_query),
      form("recordings", "Prints the segments on disk, one JSON line each.", define_query),
      form("clip", "Cuts a range of wall time out of a camera's recordings.", define_query),
      form("clip", "Cuts a range out of one recorded file.", define_clip),
      form("join", "Joins a range across consecutive recorded files.", define_join),
      form("cameras", "Lists the local cameras as sources that open them.", define_no_arguments),
      form("volume", "Prints the name and kind of the volume that holds PATH.", define_volume),
      form("demo", "Runs the self-contained demo.", define_demo),
      form("passwd",
           "Reads a password on standard input and prints its hash for the web view's users.",
           define_no_arguments),
      form("help", "Prints the usage, or one command's help.", define_help),
  };
  return all;
}

template <typename Options>
bool parse_form(const std::string &command, void (*define)(CommandTable &, Options *),
                const std::vector<std::string> &args, Options *out, std::string *error) {
  // Parsed into a local, so *out is untouched on any fault.
  Options options;
  CommandTable t(command, "");
  define(t, &options);
  if (!parse_with(t, args, error)) return false;
  *out = std::move(options);
  return true;
}

}  // namespace

bool parse_watch_options(const std::vector<std::string> &args, WatchOptions *out,
                         std::string *error) {
  return parse_form("watch", define_watch, args, out, error);
}

bool parse_run_options(const std::vector<std::string> &args, RunOptions *out, std::string *error) {
  return parse_form("run", define_run, args, out, error);
}

bool parse_query_options(const std::string &command, const std::vector<std::string> &args,
                         QueryOptions *out, std::string *error) {
  // The command is passed through because define_query picks its form from the table's name.
  return parse_form(command, define_query, args, out, error);
}

bool parse_clip_options(const std::vector<std::string> &args, ClipOptions *out,
                        std::string *error) {
  return parse_form("clip", define_clip, args, out, error);
}

bool parse_join_options(const std::vector<std::string> &args, JoinOptions *out,
                        std::string *error) {
  return parse_form("join", define_join, args, out, error);
}

bool parse_scan_options(const std::vector<std::string> &args, ScanOptions *out,
                        std::string *error) {
  return parse_form("scan", define_scan, args, out, error);
}

bool parse_demo_options(const std::vector<std::string> &args, DemoOptions *out,
                        std::string *error) {
  return parse_form("demo", define_demo, args, out, error);
}

bool parse_volume_options(const std::vector<std::string> &args, std::string *path,
                          std::string *error) {
  return parse_form("volume", define_volume, args, path, error);
}

bool parse_no_arguments(const std::string &command, const std::vector<std::string> &args,
                        std::string *error) {
  std::string nothing;
  // A dummy target: the form binds nothing to it.
  return parse_form(command, define_no_arguments, args, &nothing, error);
}

bool parse_help_options(const std::vector<std::string> &args, std::string *command,
                        std::string *error) {
  return parse_form("help", define_help, args, command, error);
}

bool is_command(const std::string &command) {
  for (const Form &f : forms())
    if (f.command == command) return true;
  return false;
}

bool help_requested(const std::vector<std::string> &args) {
  for (const std::string &arg : args) {
    // Words after "--" are not read as a help request.
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

std::string command_help(const std::string &command) {
  std::string text;
  for (const Form &f : forms())
    if (f.command == command) text += (text.empty() ? "" : "\n") + f.help();
  return text;
}

std::string command_usage(const std::string &command) {
  std::string text = "usage:\n";
  for (const Form &f : forms())
    if (f.command == command) text += f.usage();
  return text + "`framewatch help " + command + "` describes each option.\n";
}

std::string usage_text() {
  std::string text = "usage:\n";
  // Every form's usage in the order of forms(), followed by the notes on SOURCE, T and events.
  for (const Form &f : forms()) text += f.usage();
  return text +
         "SOURCE is a URL, a file path or device:N:Name (see `framewatch cameras`).\n"
         "T is ms since 1970 or local time as 2024-03-05T14:30:00.\n"
         "Events are written to standard output, one JSON object per line.\n"
         "`framewatch help COMMAND` (or `framewatch COMMAND --help`) describes its options.\n";
}

}  // namespace framewatch
