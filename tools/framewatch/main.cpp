// framewatch: the reference host of the media layer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "demo.h"
#include "options.h"
#include "rules.h"
#include "run.h"
#include "scan.h"
#include "watch.h"

namespace {

// Printed on stdout for help (exit 0) and on stderr after every usage error.
constexpr char kUsage[] =
    "usage:\n"
    "  framewatch watch SOURCE [--size WxH] [--fps N] [--record DIR] [--rules FILE]\n"
    "                          [--publish FILE [--large]] [--snapshots DIR] [--objects FILE]\n"
    "                          [--duration SECONDS] [--stall SECONDS] [--lag SECONDS] [--once]\n"
    "                          [--quiet]\n"
    "                          [--mqtt URL [--mqtt-ca FILE] [--mqtt-queue N] [--mqtt-snapshots]]\n"
    "  framewatch run CONFIG.json [--duration SECONDS] [--check] [--quiet] [--mqtt URL ...]\n"
    "  framewatch scan FILE [--rules FILE] [--every N] [--from MS] [--to MS] [--snapshots DIR]\n"
    "                       [--objects FILE] [--size WxH] [--quiet] [--mqtt URL ...]\n"
    "  framewatch clip INPUT OUTPUT --from MS --to MS\n"
    "  framewatch join OUTPUT FILE... [--gaps MS,...] --from MS --to MS\n"
    "  framewatch cameras\n"
    "  framewatch volume PATH\n"
    "  framewatch demo [--out DIR] [--quiet]\n"
    "SOURCE is a URL, a file path or device:N:Name (see `framewatch cameras`).\n"
    "Events are written to standard output, one JSON object per line.\n"
    "--mqtt mqtt[s]://[user:password@]host[:port][/prefix] also publishes them to a broker.\n";

// Exit status 2 marks a bad invocation; failures to load a rules file also return 2 but without
// the usage text.
int usage_error(const std::string &message) {
  std::fprintf(stderr, "framewatch: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Parses options, loads rules only when --rules is given (otherwise the default Rules are used),
// then runs the watch and returns its status as the exit code.
int watch_command(const std::vector<std::string> &args) {
  framewatch::WatchOptions options;
  std::string error;
  if (!framewatch::parse_watch_options(args, &options, &error)) return usage_error(error);
  framewatch::Rules rules;
  if (!options.rules_path.empty() && !framewatch::load_rules(options.rules_path, &rules, &error)) {
    std::fprintf(stderr, "framewatch: %s\n", error.c_str());
    return 2;
  }
  framewatch::WatchReport report;
  int status = framewatch::run_watch(options, rules, &report);
  // The summary goes to stderr so stdout carries only the JSON event lines; it is skipped when the
  // run failed or --quiet was given.
  if (status == 0 && !options.quiet)
    std::fprintf(stderr, "framewatch: %lld frames, %zu events%s\n",
                 static_cast<long long>(report.frames), report.events.size(),
                 report.interrupted ? " (stopped by signal)" : "");
  return status;
}

// Same sequence as watch_command, but with the scan options and report.
int scan_command(const std::vector<std::string> &args) {
  framewatch::ScanOptions options;
  std::string error;
  if (!framewatch::parse_scan_options(args, &options, &error)) return usage_error(error);
  framewatch::Rules rules;
  if (!options.rules_path.empty() && !framewatch::load_rules(options.rules_path, &rules, &error)) {
    std::fprintf(stderr, "framewatch: %s\n", error.c_str());
    return 2;
  }
  framewatch::ScanReport report;
  int status = framewatch::run_scan(options, rules, &report);
  // Printed whenever the scan returns 0; options.quiet is not consulted here.
  if (status == 0)
    std::fprintf(stderr, "framewatch: %lld pictures analysed, %zu events, %.1f s%s\n",
                 static_cast<long long>(report.pictures), report.events.size(), report.seconds,
                 report.interrupted ? " (stopped by signal)" : "");
  return status;
}

}  // namespace

// argv[1] selects the command and everything after it becomes that command's arguments; each
// command returns its own status as the exit code.
int main(int argc, char **argv) {
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  // For example, "framewatch volume /data" gives args {"/data"}.
  const std::vector<std::string> args(argv + 2, argv + argc);
  std::string error;
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "watch") return watch_command(args);
  if (command == "scan") return scan_command(args);
  if (command == "run") {
    framewatch::RunOptions options;
    if (!framewatch::parse_run_options(args, &options, &error)) return usage_error(error);
    return framewatch::run_config(options);
  }
  if (command == "clip") {
    framewatch::ClipOptions options;
    if (!framewatch::parse_clip_options(args, &options, &error)) return usage_error(error);
    return framewatch::run_clip(options);
  }
  if (command == "join") {
    framewatch::JoinOptions options;
    if (!framewatch::parse_join_options(args, &options, &error)) return usage_error(error);
    return framewatch::run_join(options);
  }
  // cameras and volume take no option parser, so their argument counts are checked here.
  if (command == "cameras") {
    if (!args.empty()) return usage_error("cameras takes no arguments");
    return framewatch::run_cameras();
  }
  if (command == "volume") {
    if (args.size() != 1) return usage_error("volume needs exactly one PATH");
    return framewatch::run_volume(args[0]);
  }
  if (command == "demo") {
    framewatch::DemoOptions options;
    if (!framewatch::parse_demo_options(args, &options, &error)) return usage_error(error);
    return framewatch::run_demo(options);
  }
  // Any command not matched above ends here, with its name quoted in the message.
  return usage_error("unknown command \"" + command + "\"");
}
