// framewatch: the reference host of the media layer.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "demo/demo.h"
#include "output/naming.h"

namespace {

// A usage fault: the message, then the usage of the command (every
// command's when there is none), on standard error; exit status 2.
int usage_error(const std::string &message, const std::string &command = "") {
  // A command's usage lists every form of it (clip has two); with no command, the whole usage is
  // shown.
  const std::string usage =
      command.empty() ? framewatch::usage_text() : framewatch::command_usage(command);
  std::fprintf(stderr, "framewatch: %s\n%s", message.c_str(), usage.c_str());
  return 2;
}

// A first word that is no command may be a source given without one.
int unknown_command(const std::string &command) {
  // The word goes through shown_source, so a URL with a password typed as the first word is not
  // echoed in full.
  return usage_error("unknown command \"" + framewatch::shown_source(command) + "\"");
}

int help_command(const std::vector<std::string> &args) {
  std::string command, error;
  // help takes at most one COMMAND; an unknown one gets the unknown-command fault rather than
  // empty help.
  if (!framewatch::parse_help_options(args, &command, &error)) return usage_error(error, "help");
  if (command.empty()) {
    std::fputs(framewatch::usage_text().c_str(), stdout);
    return 0;
  }
  if (!framewatch::is_command(command)) return unknown_command(command);
  std::fputs(framewatch::command_help(command).c_str(), stdout);
  return 0;
}

// Parses the arguments of `command` and runs it; the exit status.
int run_command(const std::string &command, const std::vector<std::string> &args) {
  std::string error;
  if (command == "watch") {
    framewatch::WatchOptions options;
    if (!framewatch::parse_watch_options(args, &options, &error))
      return usage_error(error, command);
    return framewatch::run_watch_command(options);
  }
  if (command == "scan") {
    framewatch::ScanOptions options;
    if (!framewatch::parse_scan_options(args, &options, &error)) return usage_error(error, command);
    return framewatch::run_scan_command(options);
  }
  if (command == "run") {
    framewatch::RunOptions options;
    if (!framewatch::parse_run_options(args, &options, &error)) return usage_error(error, command);
    return framewatch::run_config(options);
  }
  // clip has two forms: with the word "--camera" among its arguments it cuts by wall time from a
  // configuration's catalogue; otherwise it cuts one recorded file.
  const bool by_wall_time =
      command == "clip" && std::find(args.begin(), args.end(), "--camera") != args.end();
  if (command == "events" || command == "recordings" || by_wall_time) {
    framewatch::QueryOptions options;
    if (!framewatch::parse_query_options(command, args, &options, &error))
      return usage_error(error, command);
    if (command == "events") return framewatch::run_events(options);
    if (command == "recordings") return framewatch::run_recordings(options);
    return framewatch::run_wall_clip(options);
  }
  if (command == "clip") {
    framewatch::ClipOptions options;
    if (!framewatch::parse_clip_options(args, &options, &error)) return usage_error(error, command);
    return framewatch::run_clip(options);
  }
  if (command == "join") {
    framewatch::JoinOptions options;
    if (!framewatch::parse_join_options(args, &options, &error)) return usage_error(error, command);
    return framewatch::run_join(options);
  }
  if (command == "volume") {
    std::string path;
    if (!framewatch::parse_volume_options(args, &path, &error)) return usage_error(error, command);
    return framewatch::run_volume(path);
  }
  if (command == "demo") {
    framewatch::DemoOptions options;
    if (!framewatch::parse_demo_options(args, &options, &error)) return usage_error(error, command);
    return framewatch::run_demo(options);
  }
  if (command == "help") return help_command(args);
  // cameras and passwd
  if (!framewatch::parse_no_arguments(command, args, &error)) return usage_error(error, command);
  return command == "cameras" ? framewatch::run_cameras() : framewatch::run_passwd();
}

}  // namespace

int main(int argc, char **argv) {
  // Order: a missing command, then --help or -h as the first word, then an unknown command, then a
  // help request among the arguments, and only then parsing.
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h") return help_command({});
  if (!framewatch::is_command(command)) return unknown_command(command);
  // Help wins over option faults: "watch --bogus --help" prints watch's help instead of a fault.
  if (framewatch::help_requested(args)) return help_command({command});
  return run_command(command, args);
}
