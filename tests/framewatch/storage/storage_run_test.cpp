// framewatch run recording a live RTSP camera (127.0.0.1) into its catalogue:
// retention by age with event footage kept longer, the query commands, a
// clip by wall time, a restart after kill -9, and a small volume filled to
// the brim.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.h"
#include "rtsp_camera.h"
#include "segment_maker.h"
#include "small_volume.h"
#include "storage/catalogue.h"
#include "storage/segment_probe.h"

namespace fs = std::filesystem;

namespace {

// Generous: the machine running the tests may be loaded.
constexpr int kWaitMs = 120000;

// Polls `done` until it holds or timeout_ms passes: files on disk say
// nothing on the program's output, which LiveProcess::wait_for follows.
bool poll_until(const std::function<bool()> &done, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}

std::vector<std::string> segments_in(const std::string &dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(dir, error))
    if (entry.path().extension() == ".mp4") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// A run configuration with one camera "door" on `url` and the storage section.
std::string write_config(const TempDir &dir, const std::string &url,
                         const nlohmann::json &storage) {
  nlohmann::json config;
  config["cameras"] = {{{"name", "door"}, {"source", url}, {"size", "320x240"}}};
  config["storage"] = storage;
  std::ofstream(dir / "site.json") << config.dump(2);
  return dir / "site.json";
}

std::vector<nlohmann::json> json_lines(const std::string &out) {
  std::vector<nlohmann::json> lines;
  for (const std::string &line : lines_starting_with(out, '{'))
    lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<nlohmann::json> query(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {framewatch_exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return json_lines(r.out);
}

std::unique_ptr<framewatch::Catalogue> read_catalogue(const std::string &path) {
  framewatch::CatalogueOptions options;
  options.read_only = true;
  std::string error;
  auto catalogue = framewatch::Catalogue::open(path, options, &error);
  EXPECT_TRUE(catalogue) << error;
  return catalogue;
}

class StorageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camera_.start(&error)) << error;
  }
  RtspCamera camera_;
};

TEST_F(StorageRun, AgeTakesOldFootageKeepsEventFootageAndTheCatalogueAnswers) {
  TempDir dir;
  // 10 s segments; footage goes after 7.2 s, footage with events after an hour.
  const std::string config = write_config(
      dir, camera_.url(),
      {{"path", "footage"}, {"segment_s", 10}, {"max_age_h", 0.002}, {"event_max_age_h", 1}});
  LiveProcess run;
  ASSERT_TRUE(run.start({framewatch_exe(), "run", config}));
  // The sweep 30 s after the start finds the first segments old.
  ASSERT_TRUE(run.wait_for(
      [](const std::string &, const std::string &err) {
        return err.find("storage: deleted ") != std::string::npos;
      },
      kWaitMs))
      << run.err();
  run.signal(SIGTERM);
  ASSERT_EQ(run.finish(30000), 0) << run.err();
  const std::vector<std::string> sweep = lines_with(run.err(), {"storage: deleted "});
  EXPECT_NE(sweep[0].find(" of door"), std::string::npos) << sweep[0];
  EXPECT_NE(sweep[0].find("age "), std::string::npos) << sweep[0];

  // Every footage deleted held no event, and footage with an event older
  // than it is still there.
  auto catalogue = read_catalogue(dir / "footage/framewatch.db");
  ASSERT_TRUE(catalogue);
  std::vector<framewatch::DeletionRow> deleted;
  std::string error;
  ASSERT_TRUE(catalogue->deletions({}, &deleted, &error)) << error;
  ASSERT_FALSE(deleted.empty());
  for (const framewatch::DeletionRow &d : deleted) {
    EXPECT_EQ(d.reason, "age");
    EXPECT_EQ(d.segment.events, 0) << d.segment.path;
    EXPECT_FALSE(fs::exists(d.segment.path)) << d.segment.path;
  }
  const std::vector<nlohmann::json> recordings = query({"recordings", config});
  ASSERT_FALSE(recordings.empty());
  const nlohmann::json &first = recordings.front();
  EXPECT_GT(first["events"].get<int64_t>(), 0) << first;
  EXPECT_LT(first["end_ms"].get<int64_t>(), deleted.back().segment.start_ms) << first;
  for (const nlohmann::json &r : recordings) {
    EXPECT_EQ(r["camera"], "door");
    EXPECT_EQ(r["path"].get<std::string>()[0], '/');
    EXPECT_TRUE(fs::exists(r["path"].get<std::string>())) << r;
    EXPECT_FALSE(r["open"].get<bool>()) << r;  // run closed them all when it stopped
    EXPECT_GT(r["frames"].get<int64_t>(), 0) << r;
    EXPECT_EQ(r["bytes"].get<int64_t>(), file_size(r["path"])) << r;
    EXPECT_LE(r["end_ms"].get<int64_t>() - r["start_ms"].get<int64_t>(), 10500) << r;
  }

  // The events as run printed them, with their camera; by kind and time.
  const std::vector<nlohmann::json> printed = json_lines(run.out());
  const std::vector<nlohmann::json> stored = query({"events", config, "--camera", "door"});
  size_t kept = 0;
  for (const nlohmann::json &line : printed) {
    if (line["segment"].is_string() && !fs::exists(line["segment"].get<std::string>())) continue;
    ASSERT_LT(kept, stored.size());
    nlohmann::json without_id = stored[kept++];
    without_id.erase("id");
    EXPECT_EQ(without_id, line);
  }
  EXPECT_EQ(kept, stored.size());
  const int64_t motion_ms = first["start_ms"].get<int64_t>();
  const auto motion = query({"events", config, "--kind", "motion_started", "--since",
                             std::to_string(motion_ms), "--limit", "1"});
  ASSERT_EQ(motion.size(), 1u);
  EXPECT_EQ(motion[0]["event"], "motion_started");
  EXPECT_EQ(motion[0]["camera"], "door");
}

TEST_F(StorageRun, AClipByWallTimeRunsAcrossSegmentsAndTheirGap) {
  TempDir dir;
  const std::string config =
      write_config(dir, camera_.url(), {{"path", "footage"}, {"segment_s", 10}});
  // Two runs make two stretches of footage with a gap between them.
  for (int round = 0; round < 2; ++round) {
    LiveProcess run;
    ASSERT_TRUE(run.start({framewatch_exe(), "run", config}));
    ASSERT_TRUE(poll_until(
        [&] { return segments_in(dir / "footage/door").size() >= (round == 0 ? 2u : 4u); },
        kWaitMs))
        << run.err();
    run.signal(SIGTERM);
    ASSERT_EQ(run.finish(30000), 0) << run.err();
    if (round == 0) sleep(3);
  }
  const std::vector<nlohmann::json> recordings = query({"recordings", config});
  ASSERT_GE(recordings.size(), 3u);
  // From inside the first segment to inside the last: three or more
  // segments, and the gap between the runs.
  const int64_t from = recordings.front()["start_ms"].get<int64_t>() + 2000;
  // The last segment may be short (the run stopped just after it opened).
  const nlohmann::json &last = recordings.back();
  const int64_t to = last["start_ms"].get<int64_t>() +
                     (last["end_ms"].get<int64_t>() - last["start_ms"].get<int64_t>()) / 2;
  int64_t held_ms = 0, segments_held = 0;
  for (const nlohmann::json &r : recordings) {
    const int64_t start = std::max(from, r["start_ms"].get<int64_t>());
    const int64_t end = std::min(to, r["end_ms"].get<int64_t>());
    if (end > start) held_ms += end - start;
    if (r["end_ms"].get<int64_t>() >= from && r["start_ms"].get<int64_t>() <= to) ++segments_held;
  }
  const std::string clip = dir / "clip.mp4";
  const ProcessResult r = run_process({framewatch_exe(), "clip", config, clip, "--camera", "door",
                                       "--from", std::to_string(from), "--to", std::to_string(to)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, clip + "\n");
  framewatch::SegmentProbe probe;
  std::string error;
  ASSERT_TRUE(framewatch::probe_segment(clip, &probe, &error)) << error;
  // The clip spans the range: footage and gap, within a second.
  EXPECT_NEAR(static_cast<double>(probe.duration_ms), static_cast<double>(to - from), 1000);
  EXPECT_GT(probe.frames, held_ms / 1000 * 5) << "held " << held_ms << " ms";
  EXPECT_GE(segments_held, 3);

  // Nothing recorded in the range: no clip, exit 1.
  const ProcessResult none = run_process({framewatch_exe(), "clip", config, dir / "none.mp4",
                                          "--camera", "door", "--from", "1000", "--to", "2000"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no recording holds that time"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(dir / "none.mp4"));
}

TEST_F(StorageRun, ARestartAfterKillReconcilesTheSegmentLeftOpen) {
  TempDir dir;
  const std::string config =
      write_config(dir, camera_.url(), {{"path", "footage"}, {"segment_s", 60}});
  LiveProcess run;
  ASSERT_TRUE(run.start({framewatch_exe(), "run", config}));
  ASSERT_TRUE(poll_until(
      [&] {
        const auto files = segments_in(dir / "footage/door");
        return !files.empty() && file_size(files.back()) > 30000;
      },
      kWaitMs))
      << run.err();
  run.signal(SIGKILL);
  run.finish(10000);
  const std::string left = segments_in(dir / "footage/door").back();
  auto catalogue = read_catalogue(dir / "footage/framewatch.db");
  ASSERT_TRUE(catalogue);
  std::vector<framewatch::SegmentRow> rows;
  std::string error;
  ASSERT_TRUE(catalogue->all_segments(&rows, &error)) << error;
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.back().open);
  EXPECT_EQ(rows.back().path, left);
  catalogue.reset();

  // Restarted: the segment is closed with its end read from the file.
  const ProcessResult again =
      run_process({framewatch_exe(), "run", config, "--duration", "4"}, 60000);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_FALSE(lines_with(again.err, {"storage: catalogue reconciled", "1 closed"}).empty())
      << again.err;
  const std::vector<nlohmann::json> recordings = query({"recordings", config});
  const nlohmann::json *found = nullptr;
  for (const nlohmann::json &r : recordings)
    if (r["path"] == fs::canonical(left).string()) found = &r;
  ASSERT_TRUE(found) << left;
  const nlohmann::json &closed = *found;
  framewatch::SegmentProbe probe;
  ASSERT_TRUE(framewatch::probe_segment(left, &probe, &error)) << error;
  EXPECT_GT(probe.frames, 0);
  EXPECT_EQ(closed["frames"], probe.frames);
  EXPECT_EQ(closed["end_ms"].get<int64_t>(), closed["start_ms"].get<int64_t>() + probe.duration_ms);
  EXPECT_FALSE(closed["open"].get<bool>());
}

TEST_F(StorageRun, AFullVolumeCostsTheOldestFootageThenPausesAndResumes) {
  SmallVolume volume(16 << 20);
  if (!volume.mounted()) GTEST_SKIP() << "no small volume to fill: " << volume.why_not();
  TempDir dir;
  // Footage on the small volume, the catalogue beside the configuration.
  const std::string config = write_config(
      dir, camera_.url(),
      {{"path", volume.path()}, {"segment_s", 10}, {"database", dir / "framewatch.db"}});
  LiveProcess run;
  ASSERT_TRUE(run.start({framewatch_exe(), "run", config}));
  ASSERT_TRUE(poll_until([&] { return segments_in(volume / "door").size() >= 3; }, kWaitMs))
      << run.err();
  const std::vector<std::string> before = segments_in(volume / "door");

  // Filled to the brim: the closed footage goes, oldest first, and with
  // still too little room recording pauses with storage_full.
  const std::string filler = fill_volume(volume.path(), 16 << 10);
  ASSERT_FALSE(filler.empty());
  ASSERT_TRUE(run.wait_for_line({"\"event\":\"storage_full\"", "\"camera\":\"door\""}, kWaitMs))
      << run.err();
  EXPECT_FALSE(fs::exists(before[0]));
  EXPECT_FALSE(lines_with(run.err(), {"storage: deleted ", "full_disk"}).empty()) << run.err();
  // Analysis goes on: frames keep coming while nothing is recorded.
  const size_t lines_then = run.out().size();
  ASSERT_EQ(unlink(filler.c_str()), 0);
  ASSERT_TRUE(run.wait_for_line({"\"event\":\"storage_ok\"", "\"camera\":\"door\""}, kWaitMs))
      << run.err();
  ASSERT_TRUE(poll_until(
      [&] {
        const auto files = segments_in(volume / "door");
        return !files.empty() && files.back() > before.back() && file_size(files.back()) > 0;
      },
      kWaitMs))
      << run.err();
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(30000), 0) << run.err();
  EXPECT_GT(run.out().size(), lines_then);
  const auto full = json_lines(run.out());
  bool said_full = false;
  for (const nlohmann::json &line : full)
    if (line["event"] == "storage_full") {
      said_full = true;
      EXPECT_TRUE(line["free_bytes"].is_number()) << line;
    }
  EXPECT_TRUE(said_full);
  EXPECT_NE(run.err().find("frames"), std::string::npos);
}

}  // namespace
