// framewatch run: a configuration with a fault starts nothing and says where.
#include <filesystem>
#include <fstream>
#include <string>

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
};

class BadConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(BadConfig, NamesFilePlaceAndFaultAndStartsNothing) {
  TempDir dir;
  std::ofstream(dir / "site.json") << GetParam().text;
  std::ofstream(dir / "rules.json")
      << "{\"regions\": [{\"name\": \"a\", \"points\": [[0,0],[1,1]]}]}";
  ProcessResult r = run_process({framewatch_exe(), "run", dir / "site.json"}, 30000);
  EXPECT_EQ(r.exit_code, 2);
  const std::string expected = "framewatch: " + (dir / "site.json") + ": " + GetParam().fault;
  EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_FALSE(fs::exists(dir / "rec"));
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

TEST(RunConfig, EachCameraWritesItsObjectsFile) {
  TempDir dir;
  ProcessResult made =
      run_process({FFMPEG_EXE, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30",
                   "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", dir / "in.mp4"});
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

}  // namespace
