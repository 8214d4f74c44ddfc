// The option tables: the help lists what parsing takes, with the same
// arity, and parsing fills the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "cli/options.h"

using namespace framewatch;

namespace {

// Parses one command's arguments as the program does.
using Parse = std::function<bool(const std::vector<std::string> &, std::string *)>;

template <typename Options>
Parse parser(bool (*parse)(const std::vector<std::string> &, Options *, std::string *)) {
  return [parse](const std::vector<std::string> &args, std::string *error) {
    Options options;
    return parse(args, &options, error);
  };
}

Parse query_parser(const std::string &command) {
  return [command](const std::vector<std::string> &args, std::string *error) {
    QueryOptions options;
    return parse_query_options(command, args, &options, error);
  };
}

// clip's two forms, told apart as the program does: by --camera.
bool parse_either_clip(const std::vector<std::string> &args, std::string *error) {
  if (std::find(args.begin(), args.end(), "--camera") != args.end())
    return query_parser("clip")(args, error);
  ClipOptions options;
  return parse_clip_options(args, &options, error);
}

struct CommandCase {
  std::string command;
  std::vector<std::string> words;  // the words a valid line starts with
  Parse parse;
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.command; }

const CommandCase kCommands[] = {
    {"watch", {"cam.mp4"}, parser(parse_watch_options)},
    {"run", {"site.json"}, parser(parse_run_options)},
    {"scan", {"a.mp4"}, parser(parse_scan_options)},
    {"events", {"site.json"}, query_parser("events")},
    {"recordings", {"site.json"}, query_parser("recordings")},
    {"clip", {"a.mp4", "b.mp4"}, parse_either_clip},
    {"join", {"out.mp4", "a.mp4"}, parser(parse_join_options)},
    {"demo", {}, parser(parse_demo_options)},
    {"volume", {"/"}, parser(parse_volume_options)},
};

// The option lines of a help text: "--name" and its value's name, if any.
std::vector<std::pair<std::string, std::string>> listed_options(const std::string &help) {
  std::vector<std::pair<std::string, std::string>> options;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("  --", 0) != 0) continue;
    std::istringstream words(line);
    std::string name, value;
    words >> name >> value;
    // The value's name is upper case ("FILE", "WxH", "MS,..."); help text is not.
    if (value.empty() || std::islower(static_cast<unsigned char>(value[0]))) value.clear();
    options.emplace_back(name, value);
  }
  return options;
}

class OptionTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(OptionTable, HelpListsWhatParsingTakes) {
  const CommandCase &c = GetParam();
  const std::string help = command_help(c.command);
  ASSERT_EQ(help.rfind("usage: framewatch " + c.command + " ", 0), 0u) << help;
  for (const auto &[name, value] : listed_options(help)) {
    std::vector<std::string> args = c.words;
    args.push_back(name);
    std::string error;
    const bool ok = c.parse(args, &error);
    if (!value.empty()) {
      EXPECT_FALSE(ok) << name;
      EXPECT_EQ(error, name + " needs a value");
    } else {
      // A flag: accepted, though it may need another option.
      EXPECT_TRUE(ok || error.rfind("unknown option", 0) != 0) << name << ": " << error;
    }
  }
  std::vector<std::string> args = c.words;
  args.push_back("--no-such-option");
  std::string error;
  EXPECT_FALSE(c.parse(args, &error));
  EXPECT_EQ(error, "unknown option --no-such-option");
  EXPECT_NE(usage_text().find("  framewatch " + c.command + " "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, OptionTable, ::testing::ValuesIn(kCommands));

}  // namespace

TEST(Options, ValuesOfEveryCommand) {
  std::string error;
  RunOptions run;
  ASSERT_TRUE(parse_run_options({"site.json", "--duration", "5", "--check", "--http",
                                 "127.0.0.1:8080", "--mqtt-queue", "7", "--quiet"},
                                &run, &error))
      << error;
  EXPECT_EQ(run.config_path, "site.json");
  EXPECT_EQ(run.duration_s, 5);
  EXPECT_TRUE(run.check && run.quiet && run.mqtt_queue_set);
  EXPECT_EQ(run.http_listen, "127.0.0.1:8080");
  EXPECT_EQ(run.mqtt.queue_limit, 7);

  ScanOptions scan;
  ASSERT_TRUE(parse_scan_options({"--every", "3", "a.mp4", "--from", "10", "--to", "20", "--size",
                                  "160x120", "--rules", "r.json", "--objects", "o.json"},
                                 &scan, &error))
      << error;
  EXPECT_EQ(scan.settings.file, "a.mp4");
  EXPECT_EQ(scan.settings.every, 3);
  EXPECT_EQ(scan.settings.from_ms, 10);
  EXPECT_EQ(scan.settings.to_ms, 20);
  EXPECT_EQ(scan.settings.width, 160);
  EXPECT_EQ(scan.settings.height, 120);
  EXPECT_EQ(scan.rules_path, "r.json");
  EXPECT_EQ(scan.settings.objects_path, "o.json");

  QueryOptions query;
  ASSERT_TRUE(parse_query_options(
      "clip", {"site.json", "out.mp4", "--camera", "door", "--from", "1000", "--to", "2000"},
      &query, &error))
      << error;
  EXPECT_EQ(query.output, "out.mp4");
  EXPECT_EQ(query.camera, "door");
  EXPECT_EQ(query.since_ms, 1000);
  EXPECT_EQ(query.until_ms, 2000);
  ASSERT_TRUE(parse_query_options("events", {"site.json", "--kind", "line_crossed", "--limit", "4"},
                                  &query, &error))
      << error;
  EXPECT_EQ(query.kind, "line_crossed");
  EXPECT_EQ(query.limit, 4);

  DemoOptions demo;
  ASSERT_TRUE(parse_demo_options({"--out", "d", "--quiet"}, &demo, &error)) << error;
  EXPECT_EQ(demo.out_dir, "d");
  EXPECT_TRUE(demo.quiet);

  // An option given twice: the last one counts.
  WatchOptions watch;
  ASSERT_TRUE(parse_watch_options({"cam.mp4", "--fps", "2", "--fps", "3"}, &watch, &error))
      << error;
  EXPECT_EQ(watch.settings.camera.fps, 3);
  // A failed parse leaves the record as it was.
  EXPECT_FALSE(parse_watch_options({"other.mp4", "--fps", "0"}, &watch, &error));
  EXPECT_EQ(watch.settings.camera.source, "cam.mp4");
}

TEST(Options, HelpIsAskedForBeforeAnyDoubleDash) {
  EXPECT_TRUE(help_requested({"a.mp4", "--help"}));
  EXPECT_TRUE(help_requested({"-h"}));
  EXPECT_FALSE(help_requested({"--", "--help"}));
  EXPECT_FALSE(help_requested({"a.mp4", "--rules", "r.json"}));
  EXPECT_TRUE(command_help("frob").empty());
  const auto watch = listed_options(command_help("watch"));
  EXPECT_NE(std::find(watch.begin(), watch.end(),
                      std::make_pair(std::string("--size"), std::string("WxH"))),
            watch.end());
  EXPECT_NE(
      std::find(watch.begin(), watch.end(), std::make_pair(std::string("--once"), std::string())),
      watch.end());
  // clip's two forms, each with its own usage.
  const std::string clip = command_help("clip");
  EXPECT_NE(clip.find("usage: framewatch clip CONFIG.json OUTPUT --camera NAME --from T --to T\n"),
            std::string::npos)
      << clip;
  EXPECT_NE(clip.find("usage: framewatch clip INPUT OUTPUT --from MS --to MS\n"), std::string::npos)
      << clip;
}
