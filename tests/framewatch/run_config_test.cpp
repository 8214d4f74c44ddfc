// framewatch run: a configuration with a fault starts nothing and says where.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace fs = std::filesystem;

namespace {

struct ConfigCase {
  const char *name;
  std::string text;
  std::string fault;  // after "framewatch: <file>: "
};

const std::string kCamera =
    R"({"name": "door", "source": "rtsp://127.0.0.1:9/cam", "record": "rec")";

const ConfigCase kConfigCases[] = {
    {"not_json", "{\"cameras\": [", "line 1, column 14: invalid JSON"},
    {"no_cameras", "{\"cameras\": []}", "cameras: expected a list of at least one camera"},
    {"unknown_top_key", "{\"cameras\": [" + kCamera + "}], \"camras\": 1}",
     "top level: unknown key \"camras\""},
    {"missing_source", "{\"cameras\": [{\"name\": \"door\"}]}", "cameras[0]: missing \"source\""},
    {"duplicate_name", "{\"cameras\": [" + kCamera + "}, " + kCamera + "}]}",
     "cameras[1].name: duplicate camera name \"door\""},
    {"name_with_slash", "{\"cameras\": [{\"name\": \"../x\", \"source\": \"a.mp4\"}]}",
     "cameras[0].name: \"../x\" is not a camera name"},
    {"bad_size", "{\"cameras\": [" + kCamera + ", \"size\": \"640x\"}]}",
     "cameras[0].size: expected \"WIDTHxHEIGHT\", each from 16 to 4096, got \"640x\""},
    {"zero_stall_limit", "{\"cameras\": [" + kCamera + ", \"stall_limit_s\": 0}]}",
     "cameras[0].stall_limit_s: expected a number above 0 and at most 3600"},
    // Names are MQTT topic levels too.
    {"name_with_plus", "{\"cameras\": [{\"name\": \"door+yard\", \"source\": \"a.mp4\"}]}",
     "cameras[0].name: \"door+yard\" is not a camera name"},
    {"name_with_hash", "{\"cameras\": [{\"name\": \"door#2\", \"source\": \"a.mp4\"}]}",
     "cameras[0].name: \"door#2\" is not a camera name"},
    // A source pasted as the name is quoted masked.
    {"source_as_name",
     R"({"cameras": [{"name": "rtsp://admin:Pw/Secret@cam/x", "source": "a.mp4"}]})",
     "cameras[0].name: \"rtsp://xxxxxxxxxxxxxxx@xxx/x\" is not a camera name"},
    {"mqtt_without_url", "{\"cameras\": [" + kCamera + "}], \"mqtt\": {\"queue\": 5}}",
     "mqtt: missing \"url\""},
    {"mqtt_unknown_key",
     "{\"cameras\": [" + kCamera + "}], \"mqtt\": {\"url\": \"mqtt://h\", \"qos\": 2}}",
     "mqtt: unknown key \"qos\""},
    {"mqtt_bad_url_masked",
     "{\"cameras\": [" + kCamera + "}], \"mqtt\": {\"url\": \"tcp://u:secret@h\"}}",
     "mqtt.url: expected mqtt://[user:password@]host[:port][/prefix] or mqtts://... in "
     "\"tcp://xxxxxxxx@x\""},
    {"mqtt_ca_without_tls",
     "{\"cameras\": [" + kCamera +
         "}], \"mqtt\": {\"url\": \"mqtt://h\", \"ca_file\": \"ca.pem\"}}",
     "mqtt.ca_file: needs an mqtts:// URL"},
    {"mqtt_zero_queue",
     "{\"cameras\": [" + kCamera + "}], \"mqtt\": {\"url\": \"mqtt://h\", \"queue\": 0}}",
     "mqtt.queue: expected a number of events from 1 to 1000000"},
    {"storage_short_segment", "{\"cameras\": [" + kCamera + "}], \"storage\": {\"segment_s\": 5}}",
     "storage.segment_s: expected a number from 10 to 900"},
    {"storage_share_as_total",
     "{\"cameras\": [" + kCamera + "}], \"storage\": {\"max_bytes\": \"5%\"}}",
     "storage.max_bytes: \"5%\": a share of the volume is not allowed here"},
    {"storage_unknown_camera",
     "{\"cameras\": [" + kCamera + "}], \"storage\": {\"cameras\": {\"gate\": {}}}}",
     "storage.cameras.gate: no camera is named \"gate\""},
    // A key given twice is refused, wherever it is: the parser would keep
    // the last one and drop the rest without a word.
    {"duplicate_top_key",
     "{\"cameras\": [" + kCamera +
         "}], \"cameras\": [{\"name\": \"yard\", \"source\": \"a.mp4\"}]}",
     "top level: duplicate key \"cameras\""},
    {"duplicate_camera_key",
     "{\"cameras\": [" + kCamera + "}, " + kCamera + ", \"record\": \"r\"}]}",
     "cameras[1]: duplicate key \"record\""},
    {"duplicate_nested_key",
     "{\"cameras\": [" + kCamera +
         "}], \"storage\": {\"cameras\": {\"door\": {\"max_age_h\": 1, \"max_age_h\": 2}}}}",
     "storage.cameras.door: duplicate key \"max_age_h\""},
    // The parser's quote of a string it gave up in is masked as every source
    // is, and as the quote ends before the URL's '@', all of the URL after
    // "://" is hidden: a password before a bad escape, a raw newline or a
    // byte that is not UTF-8 is never shown, even one with a '/' in it.
    {"secret_before_bad_escape",
     R"({"cameras": [{"name": "a", "source": "rtsp://admin:Secret\qPw@host/cam"}]})",
     "line 1, column 59: invalid JSON: syntax error while parsing value - invalid string: "
     "forbidden character after backslash; last read: '\"rtsp://xxxxxxxxxxxxxx'"},
    {"secret_with_slash_before_bad_escape",
     R"({"cameras": [{"name": "a", "source": "rtsp://admin:Pw/Secret\qPw@host/cam"}]})",
     "line 1, column 62: invalid JSON: syntax error while parsing value - invalid string: "
     "forbidden character after backslash; last read: '\"rtsp://xxxxxxxxxxxxxxxxx'"},
    {"secret_before_raw_newline",
     "{\"cameras\": [{\"name\": \"a\", \"source\": \"rtsp://admin:Sec\nretPw@host/cam\"}]}",
     "line 1, column 55: invalid JSON: syntax error while parsing value - invalid string: "
     "control character U+000A (LF) must be escaped to \\u000A or \\n; last read: "
     "'\"rtsp://xxxxxxxxxxxxxxxxx'"},
    {"secret_before_bad_utf8",
     "{\"cameras\": [{\"name\": \"a\", \"source\": \"rtsp://admin:Sec\xffretPw@host/cam\"}]}",
     "line 1, column 55: invalid JSON: syntax error while parsing value - invalid string: "
     "ill-formed UTF-8 byte; last read: '\"rtsp://xxxxxxxxxx'"},
    {"secret_in_broker_url",
     "{\"cameras\": [" + kCamera + "}], \"mqtt\": {\"url\": \"mqtt://user:Secret\tPw@h\"}}",
     "line 1, column 121: invalid JSON: syntax error while parsing value - invalid string: "
     "control character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: "
     "'\"mqtt://xxxxxxxxxxxxxxxxxxx'"},
    // An objects file's lines carry no camera name: one file per camera.
    {"shared_objects_file",
     "{\"cameras\": [" + kCamera +
         ", \"objects\": \"o.jsonl\"}, {\"name\": \"yard\", "
         "\"source\": \"a.mp4\", \"objects\": \"./o.jsonl\"}]}",
     "cameras[1].objects: camera \"door\" writes its objects to "},
};

class BadConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(BadConfig, NamesFilePlaceAndFaultAndStartsNothing) {
  TempDir dir;
  std::ofstream(dir / "site.json") << GetParam().text;
  std::ofstream(dir / "rules.json")
      << "{\"regions\": [{\"name\": \"a\", \"points\": [[0,0],[1,1]]}]}";
  const std::string expected = "framewatch: " + (dir / "site.json") + ": " + GetParam().fault;
  // Checked alone or run, the same fault, and nothing starts.
  for (const bool check : {true, false}) {
    std::vector<std::string> args = {framewatch_exe(), "run", dir / "site.json"};
    if (check) args.push_back("--check");
    ProcessResult r = run_process(args, 30000);
    EXPECT_EQ(r.exit_code, 2) << check;
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("Secret"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(fs::exists(dir / "rec"));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, BadConfig, ::testing::ValuesIn(kConfigCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RunConfig, TheRulesFaultNamesTheRulesFileToo) {
  TempDir dir;
  std::ofstream(dir / "site.json")
      << "{\"cameras\": [" + kCamera + ", \"rules\": \"rules.json\"}]}";
  std::ofstream(dir / "rules.json")
      << "{\"regions\": [{\"name\": \"a\", \"points\": [[0,0],[1,1]]}]}";
  ProcessResult r = run_process({framewatch_exe(), "run", dir / "site.json"}, 30000);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find(": cameras[0].rules: " + (dir / "rules.json") + ": regions[0]"),
            std::string::npos)
      << r.err;
}

TEST(RunConfig, CheckListsTheExampleCamerasWithSourcesMasked) {
  ProcessResult r = run_process(
      {framewatch_exe(), "run", FRAMEWATCH_EXAMPLES_DIR "/cameras.json", "--check"}, 30000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("door: rtsp://xxxxxxxxxxxxxxx@xxx.xxx.x.xx:xxx/stream1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("password"), std::string::npos) << r.out;
}

// The example service unit as systemd reads it (pointed at this build's
// program): no fault, and a reload that sends SIGHUP.
TEST(RunConfig, TheExampleServiceUnitIsSoundAndReloadsWithSighup) {
  std::ifstream in(FRAMEWATCH_EXAMPLES_DIR "/framewatch.service");
  std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(unit.empty());
  EXPECT_NE(unit.find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos);
  const std::string installed = "/usr/local/bin/framewatch";
  const size_t at = unit.find("ExecStart=" + installed);
  ASSERT_NE(at, std::string::npos);
  unit.replace(at + std::strlen("ExecStart="), installed.size(), framewatch_exe());
  TempDir dir;
  std::ofstream(dir / "framewatch.service") << unit;
  ProcessResult r = run_process({SYSTEMD_ANALYZE_EXE, "verify", dir / "framewatch.service"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "") << r.err;
}

namespace {

// A test-pattern clip of `seconds` at `path`, made by the real ffmpeg program.
ProcessResult make_clip(const std::string &path, int seconds) {
  return run_process({FFMPEG_EXE, "-v", "error", "-f", "lavfi", "-i",
                      "testsrc=size=160x120:rate=30", "-t", std::to_string(seconds), "-pix_fmt",
                      "yuv420p", "-c:v", "mpeg4", path});
}

}  // namespace

TEST(RunConfig, EachCameraWritesItsObjectsFile) {
  TempDir dir;
  ProcessResult made = make_clip(dir / "in.mp4", 2);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The objects file is named from the configuration's folder.
  std::ofstream(dir / "site.json") << R"({"cameras": [{"name": "door", "source": ")" +
                                          (dir / "in.mp4") +
                                          R"(", "size": "160x120", "objects": "door.jsonl"}]})";
  ProcessResult r = run_process({framewatch_exe(), "run", dir / "site.json"}, 60000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::ifstream objects(dir / "door.jsonl");
  int64_t lines = 0;
  for (std::string line; std::getline(objects, line); ++lines)
    EXPECT_EQ(line.rfind("{\"frame\":" + std::to_string(lines) + ",\"time_ms\":", 0), 0u) << line;
  EXPECT_GT(lines, 5);
  EXPECT_NE(r.err.find("framewatch: door: " + std::to_string(lines) + " frames, "),
            std::string::npos)
      << r.err;
}

// Under run every message about a camera names it, framepipe's own and the
// end of a source too.
TEST(RunConfig, LibraryMessagesNameTheirCamera) {
  TempDir dir;
  ProcessResult made = make_clip(dir / "in.mp4", 1);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::ofstream(dir / "site.json") << R"({"cameras": [{"name": "door", "source": ")" +
                                          (dir / "in.mp4") +
                                          R"(", "size": "160x120"}, {"name": "yard", "source": ")" +
                                          (dir / "missing.mp4") + R"("}]})";
  ProcessResult r = run_process({framewatch_exe(), "run", dir / "site.json"}, 60000);
  EXPECT_EQ(r.exit_code, 1) << r.err;  // the missing file
  EXPECT_NE(r.err.find("framewatch: door: the source ended\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("framewatch: yard: framepipe error: Couldn't open " + (dir / "missing.mp4")),
            std::string::npos)
      << r.err;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("framepipe ") == std::string::npos) continue;
    EXPECT_TRUE(line.rfind("framewatch: door: ", 0) == 0 ||
                line.rfind("framewatch: yard: ", 0) == 0)
        << line;
  }
}

// The command line's MQTT options take the section's place, one by one.
TEST(RunConfig, MqttOptionsOverrideTheSection) {
  TempDir dir;
  std::ofstream(dir / "site.json")
      << "{\"cameras\": [" + kCamera + "}], \"mqtt\": {\"url\": \"mqtt://u:pw@a.example/x\"}}";
  std::ofstream(dir / "bare.json") << "{\"cameras\": [" + kCamera + "}]}";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_line, err;
  };
  const Case cases[] = {
      {{"site.json"}, 0, "mqtt: mqtt://xxxx@x.xxxxxxx/x", ""},
      {{"site.json", "--mqtt", "mqtt://b.example/y"}, 0, "mqtt: mqtt://x.xxxxxxx/y", ""},
      {{"site.json", "--mqtt-ca", "ca.pem"},
       2,
       "",
       "framewatch: --mqtt-ca needs an mqtts:// URL\n"},
      {{"bare.json"}, 0, "", ""},
      {{"bare.json", "--mqtt-queue", "5"},
       2,
       "",
       "framewatch: --mqtt-ca, --mqtt-queue and --mqtt-snapshots need --mqtt URL or an \"mqtt\" "
       "section\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {framewatch_exe(), "run", dir / c.args[0], "--check"};
    argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
    ProcessResult r = run_process(argv, 30000);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.args.back();
    const std::vector<std::string> mqtt_lines = lines_starting_with(r.out, 'm');
    if (c.out_line.empty())
      EXPECT_TRUE(mqtt_lines.empty()) << r.out;
    else
      EXPECT_EQ(mqtt_lines, std::vector<std::string>{c.out_line}) << r.out;
    EXPECT_EQ(r.out.find("pw"), std::string::npos) << r.out;
  }
}

}  // namespace
