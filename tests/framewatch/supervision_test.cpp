// framewatch against live RTSP cameras on 127.0.0.1: cameras that restart,
// freeze, ask for a password, or never answer, one or several per process.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.h"
#include "rtsp_camera.h"

namespace fs = std::filesystem;

namespace {

// Generous: the machine running the tests may be loaded.
constexpr int kWaitMs = 90000;

std::vector<std::string> segments_in(const std::string &dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(dir, error))
    if (entry.path().extension() == ".mp4") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

uintmax_t size_of(const std::string &path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Waits (polling the folder) until it holds `count` segments, the newest with data.
bool wait_for_segments(LiveProcess &watcher, const std::string &dir, size_t count) {
  return watcher.wait_for(
      [&](const std::string &, const std::string &) {
        std::vector<std::string> files = segments_in(dir);
        return files.size() >= count && size_of(files.back()) > 0;
      },
      kWaitMs);
}

// Events of one kind (and camera, when given) printed so far.
std::vector<nlohmann::json> events(const std::string &out, const std::string &kind,
                                   const std::string &camera = "") {
  std::vector<nlohmann::json> found;
  for (const std::string &line : lines_with(out, {"\"event\":\"" + kind + "\""})) {
    nlohmann::json event = nlohmann::json::parse(line);
    if (camera.empty() || event.value("camera", "") == camera) found.push_back(event);
  }
  return found;
}

std::vector<std::string> event_line(const std::string &kind, const std::string &camera = "") {
  std::vector<std::string> parts = {"\"event\":\"" + kind + "\""};
  if (!camera.empty()) parts.push_back("\"camera\":\"" + camera + "\"");
  return parts;
}

class LiveCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camera_.start(&error)) << error;
  }

  RtspCamera camera_;
  TempDir dir_;
};

TEST_F(LiveCamera, RestartedServerIsLostThenRestoredIntoANewSegment) {
  LiveProcess watcher;
  ASSERT_TRUE(watcher.start({framewatch_exe(), "watch", camera_.url(), "--size", "320x240",
                             "--record", dir_ / "rec", "--stall", "4"}));
  ASSERT_TRUE(wait_for_segments(watcher, dir_ / "rec", 1)) << watcher.err();
  camera_.stop();
  ASSERT_TRUE(watcher.wait_for_line(event_line("source_lost"), kWaitMs)) << watcher.err();
  std::string error;
  ASSERT_TRUE(camera_.start(&error)) << error;
  ASSERT_TRUE(watcher.wait_for_line(event_line("source_restored"), kWaitMs))
      << watcher.out() << watcher.err();
  ASSERT_TRUE(wait_for_segments(watcher, dir_ / "rec", 2)) << watcher.err();
  watcher.signal(SIGINT);
  EXPECT_EQ(watcher.finish(30000), 0) << watcher.err();

  const std::string reason = events(watcher.out(), "source_lost")[0]["reason"];
  EXPECT_TRUE(reason == "ended" || reason == "stalled") << reason;
  EXPECT_EQ(events(watcher.out(), "source_restored").size(), 1u);
  // Frames came again after the restore: two segments, each playable.
  const std::vector<std::string> files = segments_in(dir_ / "rec");
  ASSERT_GE(files.size(), 2u);
  for (const std::string &file : files) EXPECT_GT(probe_frames(file), 0) << file;
  EXPECT_TRUE(lines_with(watcher.err(), {"(stopped by signal)"}).size() == 1) << watcher.err();
}

TEST_F(LiveCamera, FrozenServerIsStalledThenRestoredWhenItResumes) {
  LiveProcess watcher;
  ASSERT_TRUE(watcher.start({framewatch_exe(), "watch", camera_.url(), "--size", "320x240",
                             "--record", dir_ / "rec", "--stall", "3"}));
  ASSERT_TRUE(wait_for_segments(watcher, dir_ / "rec", 1)) << watcher.err();
  camera_.freeze();
  ASSERT_TRUE(watcher.wait_for_line(event_line("source_lost"), kWaitMs)) << watcher.err();
  camera_.thaw();
  ASSERT_TRUE(watcher.wait_for_line(event_line("source_restored"), kWaitMs))
      << watcher.out() << watcher.err();
  ASSERT_TRUE(wait_for_segments(watcher, dir_ / "rec", 2)) << watcher.err();
  watcher.signal(SIGINT);
  EXPECT_EQ(watcher.finish(30000), 0) << watcher.err();
  EXPECT_EQ(events(watcher.out(), "source_lost")[0]["reason"], "stalled");
}

TEST(Authentication, RightPasswordDeliversAndAWrongOneIsNeverShown) {
  RtspCamera camera({"320x240", 25, "admin", "s3cret-Pw"});
  std::string error;
  ASSERT_TRUE(camera.start(&error)) << error;
  TempDir dir;

  ProcessResult right =
      run_process({framewatch_exe(), "watch", camera.url("admin", "s3cret-Pw"), "--size", "320x240",
                   "--record", dir / "rec", "--duration", "5"},
                  kWaitMs);
  EXPECT_EQ(right.exit_code, 0) << right.err;
  ASSERT_FALSE(segments_in(dir / "rec").empty()) << right.err;
  EXPECT_GT(probe_frames(segments_in(dir / "rec")[0]), 0);

  // Kept retrying (and reported) until the duration ends.
  ProcessResult wrong =
      run_process({framewatch_exe(), "watch", camera.url("admin", "wrong-Pw"), "--size", "320x240",
                   "--record", dir / "rec2", "--snapshots", dir / "snap", "--duration", "4"},
                  kWaitMs);
  EXPECT_EQ(wrong.exit_code, 0) << wrong.err;
  ASSERT_EQ(events(wrong.out, "source_lost").size(), 1u) << wrong.out;
  EXPECT_EQ(events(wrong.out, "source_lost")[0]["reason"], "open_failed");
  EXPECT_FALSE(lines_with(wrong.err, {"framewatch: cannot open rtsp://"}).empty()) << wrong.err;
  for (const std::string &text : {right.out, right.err, wrong.out, wrong.err})
    for (const char *secret : {"s3cret", "wrong-Pw", "admin"})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  for (const auto &entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find("s3cret"), std::string::npos) << entry.path();

  // With --once a camera that cannot be opened ends the watch, as before.
  ProcessResult once = run_process(
      {framewatch_exe(), "watch", camera.url("admin", "wrong-Pw"), "--once", "--quiet"}, kWaitMs);
  EXPECT_EQ(once.exit_code, 1) << once.err;
  EXPECT_EQ(once.err.find("wrong-Pw"), std::string::npos) << once.err;
}

std::string write_config(const TempDir &dir,
                         const std::vector<std::pair<std::string, std::string>> &cameras) {
  nlohmann::json config;
  for (const auto &[name, url] : cameras)
    config["cameras"].push_back({{"name", name},
                                 {"source", url},
                                 {"size", "320x240"},
                                 {"record", "rec-" + name},
                                 {"stall_limit_s", 4}});
  std::ofstream(dir / "site.json") << config.dump(2);
  return dir / "site.json";
}

TEST(Run, TwoCamerasDeliverAndRecordAndOneLostDoesNotDisturbTheOther) {
  RtspCamera door, yard;
  std::string error;
  ASSERT_TRUE(door.start(&error)) << error;
  ASSERT_TRUE(yard.start(&error)) << error;
  TempDir dir;
  LiveProcess run;
  ASSERT_TRUE(run.start(
      {framewatch_exe(), "run", write_config(dir, {{"door", door.url()}, {"yard", yard.url()}})}));
  ASSERT_TRUE(wait_for_segments(run, dir / "rec-door", 1)) << run.err();
  ASSERT_TRUE(wait_for_segments(run, dir / "rec-yard", 1)) << run.err();

  yard.stop();
  ASSERT_TRUE(run.wait_for_line(event_line("source_lost", "yard"), kWaitMs)) << run.err();
  // The door camera goes on recording meanwhile.
  const std::string door_segment = segments_in(dir / "rec-door").back();
  const uintmax_t door_size = size_of(door_segment);
  EXPECT_TRUE(run.wait_for(
      [&](const std::string &, const std::string &) { return size_of(door_segment) > door_size; },
      kWaitMs));
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(30000), 0) << run.err();
  EXPECT_TRUE(events(run.out(), "source_lost", "door").empty()) << run.out();
  for (const char *camera : {"door", "yard"}) {
    const std::vector<std::string> files = segments_in(dir / (std::string("rec-") + camera));
    ASSERT_FALSE(files.empty()) << camera;
    EXPECT_EQ(fs::path(files[0]).filename().string().rfind(std::string(camera) + "_", 0), 0u)
        << files[0];
    EXPECT_GT(probe_frames(files[0]), 0) << files[0];
  }
  EXPECT_FALSE(lines_with(run.err(), {"framewatch: door: ", " frames, "}).empty()) << run.err();
}

TEST(Run, SilentServerDoesNotHoldUpAWorkingCamera) {
  RtspCamera door;
  std::string error;
  ASSERT_TRUE(door.start(&error)) << error;
  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  TempDir dir;
  LiveProcess run;
  ASSERT_TRUE(run.start(
      {framewatch_exe(), "run",
       write_config(dir, {{"attic", "rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/cam"},
                          {"door", door.url()}})}));
  // The door camera records while the silent one is still waiting for an
  // answer: its failure comes only at its own opening deadline.
  ASSERT_TRUE(wait_for_segments(run, dir / "rec-door", 1)) << run.err();
  EXPECT_TRUE(events(run.out(), "source_lost", "attic").empty()) << run.out();
  ASSERT_TRUE(run.wait_for_line(event_line("source_lost", "attic"), kWaitMs)) << run.err();
  EXPECT_EQ(events(run.out(), "source_lost", "attic")[0]["reason"], "open_failed");
  run.signal(SIGINT);
  EXPECT_EQ(run.finish(30000), 0) << run.err();
}

}  // namespace

namespace {

std::string write_config_json(const TempDir &dir, const nlohmann::json &config) {
  std::ofstream(dir / "site.json.new") << config.dump(2);
  fs::rename(dir / "site.json.new", dir / "site.json");
  return dir / "site.json";
}

nlohmann::json camera_entry(const std::string &name, const std::string &url, double fps = 10) {
  return {{"name", name}, {"source", url},           {"size", "320x240"},
          {"fps", fps},   {"record", "rec-" + name}, {"stall_limit_s", 4}};
}

}  // namespace

// SIGHUP reads the configuration again: a camera that went stops, one that
// changed restarts alone, a new one starts, and one unchanged goes on in
// its segment untouched; a configuration with a fault is reported and the
// running one kept.
TEST(Run, SighupReloadsTheConfigurationCameraByCamera) {
  // A server per camera, as in the field (and one client per shared media).
  RtspCamera door, yard, lot, gate;
  std::string error;
  for (RtspCamera *camera : {&door, &yard, &lot, &gate})
    ASSERT_TRUE(camera->start(&error)) << error;
  TempDir dir;
  nlohmann::json config;
  config["cameras"] = {camera_entry("door", door.url()), camera_entry("yard", yard.url()),
                       camera_entry("lot", lot.url())};
  // Segments as long as they may be, so that a second one can only come
  // from a restart, however long a loaded machine makes this test.
  config["storage"] = {{"segment_s", 900}};
  LiveProcess run;
  ASSERT_TRUE(run.start({framewatch_exe(), "run", write_config_json(dir, config)}));
  for (const char *name : {"door", "yard", "lot"})
    ASSERT_TRUE(wait_for_segments(run, dir / (std::string("rec-") + name), 1)) << run.err();
  const std::string door_segment = segments_in(dir / "rec-door").back();

  config["cameras"] = {camera_entry("door", door.url()), camera_entry("lot", lot.url(), 5),
                       camera_entry("gate", gate.url())};
  write_config_json(dir, config);
  run.signal(SIGHUP);
  ASSERT_TRUE(run.wait_for(
      [](const std::string &, const std::string &err) {
        return err.find(
                   "framewatch: reload: cameras: 1 unchanged, 1 restarted, 1 added, 1 "
                   "removed\n") != std::string::npos;
      },
      kWaitMs))
      << run.err();
  EXPECT_FALSE(
      lines_with(run.err(), {"framewatch: yard: ", " frames, ", "(removed by reload)"}).empty())
      << run.err();
  ASSERT_TRUE(wait_for_segments(run, dir / "rec-gate", 1)) << run.err();
  ASSERT_TRUE(wait_for_segments(run, dir / "rec-lot", 2)) << run.err();  // restarted: a new one

  // A fault in the new file: said, and the cameras go on as they were.
  std::ofstream(dir / "site.json") << "{\"cameras\": [], \"cameras\": []}";
  run.signal(SIGHUP);
  ASSERT_TRUE(run.wait_for(
      [&](const std::string &, const std::string &err) {
        return err.find("framewatch: reload: " + (dir / "site.json") +
                        ": top level: duplicate key \"cameras\"; the running configuration is "
                        "kept\n") != std::string::npos;
      },
      kWaitMs))
      << run.err();
  const std::string gate_segment = segments_in(dir / "rec-gate").back();
  const uintmax_t gate_size = size_of(gate_segment);
  EXPECT_TRUE(run.wait_for(
      [&](const std::string &, const std::string &) { return size_of(gate_segment) > gate_size; },
      kWaitMs));

  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(30000), 0) << run.err();
  // The unchanged camera never left its first segment, nor lost its source.
  EXPECT_EQ(segments_in(dir / "rec-door"), std::vector<std::string>{door_segment});
  EXPECT_TRUE(events(run.out(), "source_lost").empty()) << run.out();
  for (const char *name : {"door", "lot", "gate"})
    EXPECT_FALSE(lines_with(run.err(), {std::string("framewatch: ") + name + ": ", " frames, ",
                                        "(stopped by signal)"})
                     .empty())
        << run.err();
}

// Under watch there is nothing to reload: SIGHUP (a closed terminal) stops
// it as SIGTERM does, with its summary and a complete recording.
TEST_F(LiveCamera, SighupEndsAWatchCleanly) {
  LiveProcess watcher;
  ASSERT_TRUE(watcher.start(
      {framewatch_exe(), "watch", camera_.url(), "--size", "320x240", "--record", dir_ / "rec"}));
  ASSERT_TRUE(wait_for_segments(watcher, dir_ / "rec", 1)) << watcher.err();
  watcher.signal(SIGHUP);
  EXPECT_EQ(watcher.finish(30000), 0) << watcher.err();
  EXPECT_FALSE(lines_with(watcher.err(), {"framewatch: ", " frames, "}).empty()) << watcher.err();
  EXPECT_GT(probe_frames(segments_in(dir_ / "rec").back()), 0);
}
