// The demo end to end: scene file, live feed, watch, recording, clip,
// snapshots, the detection checked against the scene's truth, and the page
// it serves afterwards over its recording and events.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "process.h"

namespace fs = std::filesystem;

// The address the demo serves its page at, or 0.
int served_port(const std::string &out) {
  std::smatch m;
  static const std::regex kLine("recording and events: http://127\\.0\\.0\\.1:([0-9]+)/");
  return std::regex_search(out, m, kLine) ? std::stoi(m[1]) : 0;
}

TEST(Demo, FindsEveryTrueEventAndLeavesPlayableFilesAndServesThem) {
  TempDir dir;
  const std::string out = dir / "demo";
  LiveProcess demo;
  ASSERT_TRUE(
      demo.start({framewatch_exe(), "demo", "--out", out, "--quiet", "--serve", "127.0.0.1:0"}));
  ASSERT_TRUE(demo.wait_for(
      [](const std::string &o, const std::string &) { return served_port(o) > 0; }, 180000))
      << demo.err() << demo.out();
  const auto port = static_cast<uint16_t>(served_port(demo.out()));

  // The page's API over what the demo recorded: its camera, the events with
  // their snapshots, the closed segments.
  const nlohmann::json cameras = nlohmann::json::parse(http_get(port, "/api/cameras").body);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(http_get(port, "/api/cameras/" + cameras[0]["name"].get<std::string>() + "/latest.jpg")
                .status,
            200);
  const nlohmann::json stored = nlohmann::json::parse(http_get(port, "/api/events").body);
  std::map<std::string, int> stored_kinds;
  for (const nlohmann::json &e : stored) {
    stored_kinds[e["event"].get<std::string>()] += 1;
    ASSERT_TRUE(e["snapshot_id"].is_number()) << e;
    HttpAnswer png = http_get(port, "/api/snapshots/" + std::to_string(e["id"].get<int64_t>()));
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.body.substr(1, 3), "PNG");
  }
  EXPECT_EQ(stored_kinds["line_crossed"], 1);
  EXPECT_EQ(stored_kinds["object_entered"], 1);
  const nlohmann::json recordings = nlohmann::json::parse(http_get(port, "/api/recordings").body);
  ASSERT_FALSE(recordings.empty());
  EXPECT_TRUE(recordings[0]["end_ms"].is_number());

  demo.signal(SIGINT);
  ProcessResult r;
  r.exit_code = demo.finish(60000);
  r.out = demo.out();
  r.err = demo.err();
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
