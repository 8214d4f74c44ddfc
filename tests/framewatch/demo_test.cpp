// The demo end to end: scene file, live feed, watch, recording, clip,
// snapshots, and the detection checked against the scene's truth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "process.h"

namespace fs = std::filesystem;

TEST(Demo, FindsEveryTrueEventAndLeavesPlayableFiles) {
  TempDir dir;
  const std::string out = dir / "demo";
  ProcessResult r = run_process({framewatch_exe(), "demo", "--out", out, "--quiet"}, 180000);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;

  // Events on standard output: the entry, the exit and one left-to-right crossing.
  std::map<std::string, int> kinds;
  std::vector<nlohmann::json> events;
  for (const std::string &line : lines_starting_with(r.out, '{')) {
    events.push_back(nlohmann::json::parse(line));
    kinds[events.back()["event"].get<std::string>()] += 1;
  }
  EXPECT_EQ(kinds["object_entered"], 1);
  EXPECT_EQ(kinds["object_left"], 1);
  EXPECT_EQ(kinds["line_crossed"], 1);
  EXPECT_EQ(kinds["motion_started"], 1);
  EXPECT_EQ(kinds["motion_ended"], 1);
  for (const nlohmann::json &e : events) {
    if (e["event"] == "line_crossed") {
      EXPECT_EQ(e["line"], "gate");
      EXPECT_EQ(e["direction"], "left-to-right");
    }
    ASSERT_TRUE(e["segment"].is_string());
    EXPECT_TRUE(fs::exists(e["segment"].get<std::string>()));
  }
  EXPECT_NE(r.out.find("truth check: 3 true, 3 found, 0 missed, 0 false"), std::string::npos)
      << r.out;

  nlohmann::json summary = nlohmann::json::parse(std::ifstream(out + "/summary.json"));
  EXPECT_EQ(summary["truth"], 3);
  EXPECT_EQ(summary["found"], 3);
  EXPECT_EQ(summary["missed"], 0);
  EXPECT_EQ(summary["false"], 0);

  // Files a person can play and look at, read back by ffprobe.
  EXPECT_GT(probe_frames(out + "/scene.mp4"), 100);
  ASSERT_FALSE(summary["recording"].empty());
  int recorded = 0;
  for (const auto &segment : summary["recording"])
    recorded += probe_frames(segment.get<std::string>());
  EXPECT_GT(recorded, 80);
  EXPECT_GT(probe_frames(out + "/clip.mp4"), 10);
  EXPECT_EQ(probe_codec(out + "/clip.mp4"), "mpeg4");
  // One snapshot per frame with events, shared by that frame's events.
  std::set<std::string> snapshots;
  for (const nlohmann::json &e : events) snapshots.insert(e["snapshot"].get<std::string>());
  ASSERT_EQ(summary["snapshots"].size(), snapshots.size());
  for (const auto &png : summary["snapshots"])
    EXPECT_EQ(probe_codec(png.get<std::string>()), "png");
}
