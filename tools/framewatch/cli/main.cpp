// framewatch: the reference host of the media layer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "demo/demo.h"

namespace {

constexpr char kUsage[] =
    "usage:\n"
    "  framewatch watch SOURCE [--size WxH] [--fps N] [--record DIR] [--rules FILE]\n"
    "                          [--publish FILE [--large]] [--snapshots DIR] [--objects FILE]\n"
    "                          [--duration SECONDS] [--stall SECONDS] [--lag SECONDS] [--once]\n"
    "                          [--quiet]\n"
    "                          [--segment SECONDS] [--max-age HOURS] [--event-max-age HOURS]\n"
    "                          [--max-bytes SIZE] [--min-free SIZE|N%] [--database FILE]\n"
    "                          [--mqtt URL [--mqtt-ca FILE] [--mqtt-queue N] [--mqtt-snapshots]]\n"
    "  framewatch run CONFIG.json [--duration SECONDS] [--check] [--quiet] [--mqtt URL ...]\n"
    "                             [--http ADDR:PORT]\n"
    "  framewatch scan FILE [--rules FILE] [--every N] [--from MS] [--to MS] [--snapshots DIR]\n"
    "                       [--objects FILE] [--size WxH] [--quiet] [--mqtt URL ...]\n"
    "  framewatch events CONFIG.json [--camera NAME] [--since T] [--until T] [--kind K]\n"
    "                                [--limit N]\n"
    "  framewatch recordings CONFIG.json [--camera NAME] [--since T] [--until T]\n"
    "  framewatch clip CONFIG.json OUTPUT --camera NAME --from T --to T\n"
    "  framewatch clip INPUT OUTPUT --from MS --to MS\n"
    "  framewatch join OUTPUT FILE... [--gaps MS,...] --from MS --to MS\n"
    "  framewatch cameras\n"
    "  framewatch volume PATH\n"
    "  framewatch demo [--out DIR] [--quiet]\n"
    "  framewatch passwd            reads a password on standard input, prints its hash\n"
    "SOURCE is a URL, a file path or device:N:Name (see `framewatch cameras`).\n"
    "T is ms since 1970 or local time as 2024-03-05T14:30:00.\n"
    "Events are written to standard output, one JSON object per line.\n"
    "--mqtt mqtt[s]://[user:password@]host[:port][/prefix] also publishes them to a broker.\n";

int usage_error(const std::string &message) {
  std::fprintf(stderr, "framewatch: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  std::string error;
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "watch") {
    framewatch::WatchOptions options;
    if (!framewatch::parse_watch_options(args, &options, &error)) return usage_error(error);
    return framewatch::run_watch_command(options);
  }
  if (command == "scan") {
    framewatch::ScanOptions options;
    if (!framewatch::parse_scan_options(args, &options, &error)) return usage_error(error);
    return framewatch::run_scan_command(options);
  }
  if (command == "run") {
    framewatch::RunOptions options;
    if (!framewatch::parse_run_options(args, &options, &error)) return usage_error(error);
    return framewatch::run_config(options);
  }
  const bool by_wall_time =
      command == "clip" && std::find(args.begin(), args.end(), "--camera") != args.end();
  if (command == "events" || command == "recordings" || by_wall_time) {
    framewatch::QueryOptions options;
    if (!framewatch::parse_query_options(command, args, &options, &error))
      return usage_error(error);
    if (command == "events") return framewatch::run_events(options);
    if (command == "recordings") return framewatch::run_recordings(options);
    return framewatch::run_wall_clip(options);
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
  if (command == "cameras") {
    if (!args.empty()) return usage_error("cameras takes no arguments");
    return framewatch::run_cameras();
  }
  if (command == "volume") {
    if (args.size() != 1) return usage_error("volume needs exactly one PATH");
    return framewatch::run_volume(args[0]);
  }
  if (command == "passwd") {
    if (!args.empty()) return usage_error("passwd takes no arguments");
    return framewatch::run_passwd();
  }
  if (command == "demo") {
    framewatch::DemoOptions options;
    if (!framewatch::parse_demo_options(args, &options, &error)) return usage_error(error);
    return framewatch::run_demo(options);
  }
  return usage_error("unknown command \"" + command + "\"");
}
