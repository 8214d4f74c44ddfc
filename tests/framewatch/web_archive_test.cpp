// The recordings' API on a real server over real MPEG-4 segments (made by
// the ffmpeg program) and the events and snapshots that name them: listings,
// byte ranges, clips across segments, browser playback and bad requests.
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive.h"
#include "http_client.h"
#include "http_server.h"
#include "live_hub.h"
#include "process.h"

using namespace framewatch::web;
using nlohmann::json;

namespace {

// Base time in milliseconds for every segment and event. The event JSON below spells out kT0+2000
// and kT0+5000 as literal numbers.
constexpr int64_t kT0 = 1700000000000;

// Reads the whole file as bytes. A file that can't be opened yields an empty string.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ffprobe prints only the container duration in seconds. A non-zero exit gives -1, and unparsable
// output gives 0 through atof.
double probe_duration(const std::string &path) {
  ProcessResult r = run_process({FFPROBE_EXE, "-v", "error", "-show_entries", "format=duration",
                                 "-of", "default=nokey=1:noprint_wrappers=1", path});
  return r.exit_code == 0 ? std::atof(r.out.c_str()) : -1;
}

// Counts /tmp entries whose name starts with prefix (rfind at position 0 is a starts-with test).
// Tests compare counts to see whether the server left scratch files behind.
int temporary_files(const std::string &prefix) {
  int count = 0;
  if (DIR *dir = opendir("/tmp")) {
    while (dirent *entry = readdir(dir)) count += std::string(entry->d_name).rfind(prefix, 0) == 0;
    closedir(dir);
  }
  return count;
}

// Camera "door": three 4 s segments, the third after a 4 s gap, and two
// events (the first with a snapshot). Camera "yard" has nothing.
class WebArchiveTest : public ::testing::Test {
 protected:
  // The media is encoded once for the whole suite. Each segment is 4 s at 10 fps with a keyframe
  // every 10 frames, so one per second. The starts 0, +4000 and +12000 leave nothing recorded from
  // +7900 to +12000. An ASSERT failure here only returns from this function.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const int64_t starts[] = {kT0, kT0 + 4000, kT0 + 12000};
    for (int i = 0; i < 3; ++i) {
      const std::string path = *dir_ / ("door-" + std::to_string(i) + ".mp4");
      ProcessResult r = run_process({FFMPEG_EXE, "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=160x120:rate=10", "-t", "4", "-c:v", "mpeg4",
                                     "-g", "10", path});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // Ids run 1 to 3. end_ms is start+3900 ms, and bytes is the real file size that range and
      // 416 answers are checked against.
      segments_.push_back(ArchiveSegment{i + 1, "door", path, starts[i], starts[i] + 3900,
                                         static_cast<int64_t>(read_file(path).size())});
    }
    ProcessResult png = run_process({FFMPEG_EXE, "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=32x24", "-frames:v", "1", *dir_ / "snap.png"});
    ASSERT_EQ(png.exit_code, 0) << png.err;
  }
  // Runs after the last test of the suite, freeing the shared directory object and the segment
  // list.
  static void TearDownTestSuite() {
    delete dir_;
    segments_.clear();
  }

  // Each test gets a fresh hub for cameras door and yard, a fake catalogue made of captureless
  // lambdas over the static fixture data, and a server on port 0 whose chosen port is read back.
  void SetUp() override {
    hub_ = std::make_unique<LiveHub>(std::vector<std::string>{"door", "yard"});
    // Filters by camera and kind (empty means any), by an inclusive time window, and by limit.
    // Only event 1 has the snapshot flag, and its JSON carries absolute snapshot and segment paths
    // that the server must not pass on.
    archive_.events = [](const ArchiveEventQuery &q, std::vector<ArchiveEvent> *out) {
      const ArchiveEvent all[] = {
          {1, "door", "motion_started", kT0 + 2000, true,
           R"({"event":"motion_started","camera":"door","time_ms":1700000002000,"snapshot":")" +
               *dir_ / "snap.png" + R"(","segment":")" + segments_[0].path + "\"}"},
          {2, "door", "object_entered", kT0 + 5000, false,
           R"({"event":"object_entered","camera":"door","time_ms":1700000005000,"rule":"porch"})"}};
      for (const ArchiveEvent &e : all)
        if ((q.camera.empty() || q.camera == e.camera) && (q.kind.empty() || q.kind == e.kind) &&
            e.time_ms >= q.since_ms && e.time_ms <= q.until_ms &&
            static_cast<int64_t>(out->size()) < q.limit)
          out->push_back(e);
      return true;
    };
    // A segment is listed when it overlaps [since, until] at all, with both ends inclusive.
    archive_.recordings = [](const std::string &camera, int64_t since, int64_t until,
                             std::vector<ArchiveSegment> *out) {
      for (const ArchiveSegment &s : segments_)
        if (s.camera == camera && s.end_ms >= since && s.start_ms <= until) out->push_back(s);
      return true;
    };
    // Id 4 is a segment still being written: it has end -1 and 0 bytes and reuses segment 1's
    // file, and the faults test expects 503 for it. Unknown ids report found=false while the
    // lookup itself still returns true.
    archive_.segment = [](int64_t id, ArchiveSegment *out, bool *found) {
      *found = false;
      if (id == 4) {  // one being written
        *out = ArchiveSegment{4, "door", segments_[0].path, kT0 + 20000, -1, 0};
        *found = true;
      }
      for (const ArchiveSegment &s : segments_)
        if (s.id == id) {
          *out = s;
          *found = true;
        }
      return true;
    };
    // Only snapshot 1 has a file. Any other id gets an empty path, which the faults test expects
    // to become 404.
    archive_.snapshot = [](int64_t id, std::string *path) {
      *path = id == 1 ? *dir_ / "snap.png" : "";
      return true;
    };
    HttpSettings settings;
    settings.port = 0;
    std::string error;
    server_ = WebServer::start(settings, hub_.get(), &archive_, &error);
    ASSERT_TRUE(server_) << error;
    port_ = server_->port();
  }

  // These are static because the catalogue lambdas capture nothing and reach the suite's files
  // only through them.
  static TempDir *dir_;
  static std::vector<ArchiveSegment> segments_;
  std::unique_ptr<LiveHub> hub_;
  Archive archive_;
  std::unique_ptr<WebServer> server_;
  uint16_t port_ = 0;
};

TempDir *WebArchiveTest::dir_ = nullptr;
std::vector<ArchiveSegment> WebArchiveTest::segments_;

// Window from kT0-1000 to kT0+60000, wide enough for all three segments and both events.
const std::string kDay =
    "&since=" + std::to_string(kT0 - 1000) + "&until=" + std::to_string(kT0 + 60000);

// The server must replace the snapshot path with snapshot_id (null when there is none), drop the
// segment path, keep other fields such as rule, and never reveal the temporary directory.
TEST_F(WebArchiveTest, EventsWithoutPathsAndWithSnapshotIds) {
  HttpAnswer a = http_get(port_, "/api/events?camera=door" + kDay);
  ASSERT_EQ(a.status, 200) << a.body;
  const json events = json::parse(a.body);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["id"], 1);
  EXPECT_EQ(events[0]["snapshot_id"], 1);
  EXPECT_EQ(events[0]["event"], "motion_started");
  EXPECT_FALSE(events[0].contains("snapshot"));
  EXPECT_FALSE(events[0].contains("segment"));
  EXPECT_TRUE(events[1]["snapshot_id"].is_null());
  EXPECT_EQ(events[1]["rule"], "porch");
  EXPECT_EQ(a.body.find(dir_->path()), std::string::npos);

  const json one =
      json::parse(http_get(port_, "/api/events?kind=object_entered&limit=1" + kDay).body);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["id"], 2);
  // ISO 8601 times too.
  const json none = json::parse(
      http_get(port_, "/api/events?since=2023-11-14T22:13:26Z&until=2023-11-14T22:14:00Z").body);
  // 22:13:20Z is kT0 (see the parse tests), so this window runs from kT0+6000 to kT0+40000, after
  // both events at +2000 and +5000, and nothing matches.
  EXPECT_TRUE(none.empty());
}

// Listings give times and byte counts but no file paths. A camera with no segments gives an empty
// array rather than an error.
TEST_F(WebArchiveTest, RecordingsAndTheirBytesByRange) {
  HttpAnswer list = http_get(port_, "/api/recordings?camera=door" + kDay);
  ASSERT_EQ(list.status, 200);
  const json recordings = json::parse(list.body);
  ASSERT_EQ(recordings.size(), 3u);
  EXPECT_EQ(recordings[2]["start_ms"], kT0 + 12000);
  EXPECT_EQ(recordings[0]["bytes"], segments_[0].bytes);
  EXPECT_EQ(list.body.find(".mp4"), std::string::npos);
  EXPECT_TRUE(json::parse(http_get(port_, "/api/recordings?camera=yard" + kDay).body).empty());

  const std::string file = read_file(segments_[1].path);
  HttpAnswer whole = http_get(port_, "/api/recordings/2");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.body, file);

  // The range is inclusive: bytes 10 to 109 are 100 bytes, and Content-Range reports the full file
  // size after the slash.
  HttpAnswer part = http_get(port_, "/api/recordings/2", "Range: bytes=10-109\r\n");
  ASSERT_EQ(part.status, 206);
  EXPECT_EQ(part.body, file.substr(10, 100));
  EXPECT_EQ(part.headers["content-range"], "bytes 10-109/" + std::to_string(file.size()));
  // A suffix range asks for the last 16 bytes.
  HttpAnswer tail = http_get(port_, "/api/recordings/2", "Range: bytes=-16\r\n");
  ASSERT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, file.substr(file.size() - 16));
}

TEST_F(WebArchiveTest, SnapshotsById) {
  HttpAnswer png = http_get(port_, "/api/snapshots/1");
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.headers["content-type"], "image/png");
  EXPECT_EQ(png.body, read_file(*dir_ / "snap.png"));
}

// The span +2000 to +6000 crosses segment 1 (0 to 3900) and segment 2 (4000 to 7900). The file
// name comes from the camera and the from time. The duration bounds of 3 to 5.5 s around the 4 s
// asked for leave room for cutting at keyframes, and the scratch-file count must return to its
// starting value.
TEST_F(WebArchiveTest, ClipAcrossSegmentsStartsAtZero) {
  const int before = temporary_files("framewatch-clip-");
  HttpAnswer clip = http_get(port_, "/api/clip?camera=door&from=" + std::to_string(kT0 + 2000) +
                                        "&to=" + std::to_string(kT0 + 6000));
  ASSERT_EQ(clip.status, 200) << clip.body;
  EXPECT_EQ(clip.headers["content-type"], "video/mp4");
  EXPECT_EQ(clip.headers["content-disposition"], "attachment; filename=\"door-1700000002000.mp4\"");
  TempDir out;
  std::ofstream(out / "clip.mp4", std::ios::binary) << clip.body;
  EXPECT_EQ(probe_codec(out / "clip.mp4"), "mpeg4");
  const double seconds = probe_duration(out / "clip.mp4");
  EXPECT_GT(seconds, 3.0);
  EXPECT_LT(seconds, 5.5);
  EXPECT_EQ(temporary_files("framewatch-clip-"), before);
}

// Playback must come back as VP8 in WebM. Here /tmp must hold no scratch files at all afterwards,
// not just as many as before.
TEST_F(WebArchiveTest, PlaybackIsWebmAndKeptForTheNextRequest) {
  const std::string target = "/api/play?camera=door&from=" + std::to_string(kT0 + 1000) +
                             "&to=" + std::to_string(kT0 + 7000);
  HttpAnswer first = http_get(port_, target);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.headers["content-type"], "video/webm");
  TempDir out;
  std::ofstream(out / "play.webm", std::ios::binary) << first.body;
  EXPECT_EQ(probe_codec(out / "play.webm"), "vp8");
  // Six seconds asked for, across the first two segments.
  EXPECT_NEAR(probe_frames(out / "play.webm"), 60, 3);
  EXPECT_EQ(temporary_files("framewatch-play-"), 0);

  // The repeated request with a range must yield exactly the first 100 bytes of the first answer,
  // against the same total size, so both requests serve identical output.
  HttpAnswer again = http_get(port_, target, "Range: bytes=0-99\r\n");
  ASSERT_EQ(again.status, 206);
  EXPECT_EQ(again.body, first.body.substr(0, 100));
  EXPECT_EQ(again.headers["content-range"], "bytes 0-99/" + std::to_string(first.body.size()));
}

// One bad request: its target, extra header lines each ending in CRLF, and the expected status.
struct Fault {
  const char *name;
  std::string target;
  std::string headers;
  int status;
};

TEST_F(WebArchiveTest, BadRequestsGetPlainErrors) {
  const std::string t = std::to_string(kT0);
  const Fault faults[] = {
      {"unknown_recording", "/api/recordings/99", "", 404},
      {"recording_id_text", "/api/recordings/abc", "", 404},
      {"recording_id_negative", "/api/recordings/-1", "", 404},
      {"recording_id_path", "/api/recordings/..%2f..%2fetc%2fpasswd", "", 400},
      {"recording_being_written", "/api/recordings/4", "", 503},
      {"range_past_the_end", "/api/recordings/1", "Range: bytes=99999999-\r\n", 416},
      {"range_backwards", "/api/recordings/1", "Range: bytes=50-10\r\n", 416},
      {"range_garbage", "/api/recordings/1", "Range: bytes=x-y\r\n", 416},
      {"unknown_snapshot", "/api/snapshots/2", "", 404},
      {"events_bad_since", "/api/events?since=yesterday", "", 400},
      {"events_bad_until", "/api/events?until=2023-02-30T00:00:00Z", "", 400},
      {"events_backwards", "/api/events?since=2000&until=1000", "", 400},
      {"events_limit_zero", "/api/events?limit=0", "", 400},
      {"events_bad_kind", "/api/events?kind=../x", "", 400},
      {"events_unknown_camera", "/api/events?camera=porch", "", 404},
      {"events_unknown_parameter", "/api/events?sort=asc", "", 400},
      {"clip_without_camera", "/api/clip?from=" + t + "&to=" + t, "", 400},
      {"clip_unknown_camera", "/api/clip?camera=porch&from=1&to=2", "", 404},
      {"clip_backwards", "/api/clip?camera=door&from=" + t + "&to=" + t, "", 400},
      {"clip_too_long", "/api/clip?camera=door&from=0&to=" + t, "", 400},
      {"clip_bad_time", "/api/clip?camera=door&from=noon&to=" + t, "", 400},
      {"clip_nothing_recorded",
       "/api/clip?camera=yard&from=" + t + "&to=" + std::to_string(kT0 + 5000), "", 404},
      {"play_too_long", "/api/play?camera=door&from=" + t + "&to=" + std::to_string(kT0 + 3600000),
       "", 400},
      {"play_nothing_recorded",
       "/api/play?camera=yard&from=" + t + "&to=" + std::to_string(kT0 + 5000), "", 404},
  };
  for (const Fault &f : faults) {
    HttpAnswer a = http_get(port_, f.target, f.headers);
    EXPECT_EQ(a.status, f.status) << f.name << ": " << a.body;
    const json doc = json::parse(a.body, nullptr, false);
    EXPECT_TRUE(doc.is_object() && doc.contains("error")) << f.name << ": " << a.body;
    EXPECT_EQ(a.body.find(dir_->path()), std::string::npos) << f.name;
    if (f.status == 416) {
      EXPECT_EQ(a.headers["content-range"], "bytes */" + std::to_string(segments_[0].bytes))
          << f.name;
    }
  }
}

// With no catalogue (null archive), every archive route answers 503 with one fixed message, even
// requests that would otherwise be malformed or unknown.
TEST(WebArchiveMissing, WithoutACatalogueTheRecordingsAnswer503) {
  LiveHub hub({"door"});
  HttpSettings settings;
  settings.port = 0;
  std::string error;
  std::unique_ptr<WebServer> server = WebServer::start(settings, &hub, nullptr, &error);
  ASSERT_TRUE(server) << error;
  for (const char *target :
       {"/api/events", "/api/recordings", "/api/recordings/1", "/api/snapshots/1",
        "/api/clip?camera=door&from=1&to=2", "/api/play?camera=door&from=1&to=2"}) {
    HttpAnswer a = http_get(server->port(), target);
    EXPECT_EQ(a.status, 503) << target;
    EXPECT_EQ(json::parse(a.body)["error"], "no recordings catalogue in this run");
  }
}

}  // namespace
