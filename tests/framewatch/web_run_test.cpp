// framewatch run with its web view on 127.0.0.1, watching live RTSP test
// cameras: the configuration's faults, the live API as a client sees it, the
// users of the "http" section, a stop while viewers are connected, and the
// recordings, events and snapshots of the run's catalogue.
#include <signal.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.h"
#include "http_client.h"
#include "process.h"
#include "rtsp_camera.h"

using nlohmann::json;

namespace {

constexpr int kWaitMs = 90000;  // generous: the machine may be loaded

struct FaultCase {
  const char *name;
  std::string http;  // the "http" section, or empty
  std::vector<std::string> options;
  std::string message;  // standard error, whole
};

TEST(WebRunConfig, FaultsStartNothing) {
  TempDir dir;
  const std::string config = dir / "site.json";
  const FaultCase cases[] = {
      {"beyond_this_machine_without_users",
       R"({"listen": "0.0.0.0:8080"})",
       {},
       "framewatch: http: listening on 0.0.0.0 reaches other machines, so it needs \"users\" in "
       "the "
       "\"http\" section (make a password hash with `framewatch passwd`); or listen on "
       "127.0.0.1\n"},
      {"option_beyond_this_machine",
       "",
       {"--http", "[::]:8080"},
       "framewatch: http: listening on :: reaches other machines, so it needs \"users\" in the "
       "\"http\" section (make a password hash with `framewatch passwd`); or listen on "
       "127.0.0.1\n"},
      {"unknown_key",
       R"({"port": 8080})",
       {},
       "framewatch: " + config + ": http: unknown key \"port\"\n"},
      {"plain_password",
       R"({"users": [{"name": "ann", "password_hash": "hunter2"}]})",
       {},
       "framewatch: " + config +
           ": http.users[0].password_hash: expected an Argon2id hash as `framewatch passwd` prints "
           "it\n"},
  };
  for (const FaultCase &c : cases) {
    std::ofstream(config) << R"({"cameras": [{"name": "door", "source": "rtsp://127.0.0.1:9/cam"}])"
                          << (c.http.empty() ? "" : ", \"http\": " + c.http) << "}";
    std::vector<std::string> argv = {framewatch_exe(), "run", config};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    ProcessResult r = run_process(argv, 30000);
    EXPECT_EQ(r.exit_code, 2) << c.name;
    EXPECT_EQ(r.err, c.message) << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
  }
  ProcessResult bad = run_process({framewatch_exe(), "run", config, "--http", "localhost:80"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err.rfind("framewatch: --http: expected \"ADDR:PORT\" with a numeric address", 0),
            0u)
      << bad.err;
}

// The events an event stream sent so far, in order.
std::vector<json> streamed_events(const std::string &received) {
  std::vector<json> events;
  for (size_t at = received.find("event: event\n"); at != std::string::npos;
       at = received.find("event: event\n", at + 1)) {
    const size_t data = received.find("data: ", at);
    const size_t end = data == std::string::npos ? data : received.find('\n', data);
    if (end == std::string::npos) break;
    events.push_back(json::parse(received.substr(data + 6, end - data - 6), nullptr, false));
  }
  return events;
}

// What ffprobe reads of a file: its duration in seconds, -1 when it cannot.
double probed_duration(const TempDir &dir, const std::string &name, const std::string &bytes) {
  std::ofstream(dir / name, std::ios::binary) << bytes;
  ProcessResult r = run_process({FFPROBE_EXE, "-v", "error", "-show_entries", "format=duration",
                                 "-of", "default=nokey=1:noprint_wrappers=1", dir / name});
  return r.exit_code == 0 && !r.out.empty() ? std::atof(r.out.c_str()) : -1;
}

// The port framewatch reports listening on, or 0.
int web_port(const std::string &err) {
  std::smatch m;
  static const std::regex kLine("web view at http://127\\.0\\.0\\.1:([0-9]+)/");
  return std::regex_search(err, m, kLine) ? std::stoi(m[1]) : 0;
}

// Two cameras (one asking for a password) under one run with the web view.
class WebRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(front_.start(&error)) << error;
    ASSERT_TRUE(back_.start(&error)) << error;
  }

  // Starts the run; `http` is the "http" section, or empty for --http.
  // `more`: the configuration's other sections and the cameras' other
  // keys (under "camera"); `options`: more of the command line.
  void start(const std::string &http = "", json more = json::object(),
             const std::vector<std::string> &options = {}) {
    json config = more;
    json camera = more.value("camera", json::object());
    config.erase("camera");
    config["cameras"] = {camera, camera};
    config["cameras"][0].update({{"name", "front"}, {"source", front_.url()}, {"size", "320x240"}});
    config["cameras"][1].update(
        {{"name", "back"}, {"source", back_.url("admin", "s3cret-Pw")}, {"size", "320x240"}});
    if (!http.empty()) config["http"] = json::parse(http);
    std::ofstream(dir_ / "site.json") << config.dump();
    std::vector<std::string> argv = {framewatch_exe(), "run", dir_ / "site.json"};
    if (http.empty()) argv.insert(argv.end(), {"--http", "127.0.0.1:0"});
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(run_.start(argv));
    ASSERT_TRUE(run_.wait_for(
        [](const std::string &, const std::string &err) { return web_port(err) > 0; }, kWaitMs))
        << run_.err();
    port_ = static_cast<uint16_t>(web_port(run_.err()));
  }

  // Waits until every camera is online, as /api/cameras says.
  bool all_online(const std::string &headers = "") {
    for (int i = 0; i < 900; ++i) {
      HttpAnswer a = http_get(port_, "/api/cameras", headers);
      const json list = json::parse(a.body, nullptr, false);
      bool online = a.status == 200 && list.is_array() && list.size() == 2;
      for (const json &camera : list) online = online && camera.value("state", "") == "online";
      if (online) return true;
      usleep(100000);
    }
    return false;
  }

  RtspCamera front_;
  RtspCamera back_{RtspCamera::Settings{"320x240", 25, "admin", "s3cret-Pw"}};
  TempDir dir_;
  LiveProcess run_;
  uint16_t port_ = 0;
};

TEST_F(WebRun, LiveCamerasPicturesAndEventsThroughTheApi) {
  start();
  // Listening from the start: the ball starts motion as soon as a camera delivers.
  HttpStream events;
  ASSERT_TRUE(events.open(port_, "/api/events/stream"));
  ASSERT_TRUE(events.read_until("retry:", 1, kWaitMs));
  ASSERT_TRUE(all_online()) << run_.err();
  const json cameras = json::parse(http_get(port_, "/api/cameras").body);
  EXPECT_EQ(cameras[0]["name"], "front");
  EXPECT_EQ(cameras[1]["name"], "back");
  EXPECT_GT(cameras[1]["frames"].get<int64_t>(), 0);
  // The source is shown masked; the password is nowhere.
  EXPECT_EQ(cameras.dump().find("s3cret"), std::string::npos);

  for (const char *name : {"front", "back"}) {
    HttpAnswer first = http_get(port_, std::string("/api/cameras/") + name + "/latest.jpg");
    ASSERT_EQ(first.status, 200) << name;
    EXPECT_EQ(first.headers["content-type"], "image/jpeg");
    // The ball moves: a later picture differs.
    HttpAnswer later;
    for (int i = 0; i < 100; ++i) {
      usleep(200000);
      later = http_get(port_, std::string("/api/cameras/") + name + "/latest.jpg");
      if (later.status == 200 && later.body != first.body) break;
    }
    EXPECT_NE(later.body, first.body) << name;
  }

  HttpStream live;
  ASSERT_TRUE(live.open(port_, "/api/cameras/back/live.mjpg?width=160"));
  EXPECT_TRUE(live.read_until("Content-Type: image/jpeg", 5, kWaitMs))
      << live.received().substr(0, 200);

  // The events printed reach the event stream, without their file paths.
  ASSERT_TRUE(events.read_until("event: event\n", 1, kWaitMs)) << run_.out();
  const std::string received = events.received();
  const size_t data = received.find("data: ", received.find("event: event\n"));
  const json event = json::parse(received.substr(data + 6, received.find('\n', data) - data - 6));
  EXPECT_TRUE(event.contains("camera"));
  EXPECT_FALSE(event.contains("snapshot"));
  EXPECT_FALSE(
      lines_with(run_.out(), {"\"event\":\"" + event["event"].get<std::string>() + "\""}).empty())
      << run_.out();

  HttpAnswer metrics = http_get(port_, "/metrics");
  EXPECT_NE(metrics.body.find("framewatch_frames_delivered_total{camera=\"back\"}"),
            std::string::npos);

  // A stop while viewers are connected ends the run promptly and well.
  run_.signal(SIGINT);
  EXPECT_EQ(run_.finish(60000), 0) << run_.err();
  EXPECT_FALSE(run_.timed_out());
  EXPECT_EQ((run_.out() + run_.err()).find("s3cret"), std::string::npos);
}

TEST_F(WebRun, UsersOfTheHttpSectionAreAskedFor) {
  std::string error;
  const std::string hash = framewatch::web::hash_password("pass word", &error);
  ASSERT_FALSE(hash.empty()) << error;
  start(R"({"listen": "127.0.0.1:0", "users": [{"name": "ann", "password_hash": ")" + hash +
        "\"}]}");
  EXPECT_EQ(http_get(port_, "/api/cameras").status, 401);
  EXPECT_EQ(http_get(port_, "/api/cameras", basic_header("ann", "wrong")).status, 401);
  EXPECT_TRUE(all_online(basic_header("ann", "pass word"))) << run_.err();
  run_.signal(SIGINT);
  EXPECT_EQ(run_.finish(60000), 0) << run_.err();
  // Neither the password nor its hash is in the output.
  EXPECT_EQ((run_.out() + run_.err()).find("pass word"), std::string::npos);
  EXPECT_EQ((run_.out() + run_.err()).find("argon2id"), std::string::npos);
}

// The run records into its catalogue, and the web view serves it: events
// in the live stream carry the catalogue's ids and their snapshots, the
// stored events, the closed segments with byte ranges, a clip by wall time
// (ffprobe reads it) and browser playback; /metrics counts the events
// waiting for a broker that is not there.
TEST_F(WebRun, RecordingsEventsAndSnapshotsComeFromTheCatalogue) {
  start("",
        {{"storage", {{"path", dir_ / "rec"}, {"segment_s", 10}}},
         {"camera", {{"snapshots", dir_ / "snap"}}}},
        {"--mqtt", "mqtt://127.0.0.1:9"});
  HttpStream stream;
  ASSERT_TRUE(stream.open(port_, "/api/events/stream"));

  // An event with a snapshot: named by its catalogue id at once.
  json event;
  for (int i = 0; i < 900 && event.is_null(); ++i) {
    stream.read_until("event: event\n", streamed_events(stream.received()).size() + 1, 200);
    for (const json &e : streamed_events(stream.received()))
      if (e.is_object() && e.contains("id") && !e["snapshot_id"].is_null()) {
        event = e;
        break;
      }
  }
  ASSERT_FALSE(event.is_null()) << stream.received().substr(0, 2000) << run_.err();
  const int64_t id = event["id"];
  EXPECT_EQ(event["snapshot_id"], id);
  const std::string camera = event["camera"];
  HttpAnswer snapshot = http_get(port_, "/api/snapshots/" + std::to_string(id));
  ASSERT_EQ(snapshot.status, 200) << snapshot.body;
  EXPECT_EQ(snapshot.headers["content-type"], "image/png");
  EXPECT_EQ(snapshot.body.substr(0, 8), "\x89PNG\r\n\x1a\n");

  // The stored events hold it, newest first, without file paths.
  bool stored = false;
  for (int i = 0; i < 100 && !stored; ++i) {
    const json events =
        json::parse(http_get(port_, "/api/events?camera=" + camera).body, nullptr, false);
    ASSERT_TRUE(events.is_array());
    for (const json &e : events) {
      EXPECT_EQ(e["camera"], camera);
      EXPECT_FALSE(e.contains("snapshot"));
      stored = stored || (e["id"] == id && e["time_ms"] == event["time_ms"]);
    }
    if (!stored) usleep(100000);
  }
  EXPECT_TRUE(stored);

  // Every event printed so far waits for the broker that is not there.
  const std::string metrics = http_get(port_, "/metrics").body;
  std::smatch queue;
  ASSERT_TRUE(
      std::regex_search(metrics, queue, std::regex("\nframewatch_mqtt_queue_length ([0-9]+)")))
      << metrics;
  EXPECT_GE(std::stoi(queue[1]), 1);

  // A closed segment (10 s long) of the event's camera.
  json segment;
  for (int i = 0; i < 900 && segment.is_null(); ++i) {
    const json list =
        json::parse(http_get(port_, "/api/recordings?camera=" + camera).body, nullptr, false);
    ASSERT_TRUE(list.is_array());
    for (const json &s : list)
      if (!s["end_ms"].is_null() && s["bytes"].get<int64_t>() > 0) segment = s;
    if (segment.is_null()) usleep(100000);
  }
  ASSERT_FALSE(segment.is_null()) << run_.err();
  const std::string file = "/api/recordings/" + std::to_string(segment["id"].get<int64_t>());
  HttpAnswer part = http_get(port_, file, "Range: bytes=0-99\r\n");
  ASSERT_EQ(part.status, 206) << part.body;
  EXPECT_EQ(part.body.size(), 100u);
  EXPECT_EQ(part.body.substr(4, 4), "ftyp");
  HttpAnswer whole = http_get(port_, file);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(part.headers["content-range"], "bytes 0-99/" + std::to_string(whole.body.size()));
  const double seconds = probed_duration(dir_, "segment.mp4", whole.body);
  EXPECT_GT(seconds, 5) << seconds;
  EXPECT_LT(seconds, 16) << seconds;
  EXPECT_EQ(
      http_get(port_, file, "Range: bytes=" + std::to_string(whole.body.size()) + "-\r\n").status,
      416);

  // Four seconds of it by wall time, as a clip to download and to play.
  const int64_t from = segment["start_ms"].get<int64_t>() + 2000;
  const std::string span =
      "camera=" + camera + "&from=" + std::to_string(from) + "&to=" + std::to_string(from + 4000);
  HttpAnswer clip = http_get(port_, "/api/clip?" + span);
  ASSERT_EQ(clip.status, 200) << clip.body;
  EXPECT_EQ(clip.headers["content-type"], "video/mp4");
  const double clip_seconds = probed_duration(dir_, "clip.mp4", clip.body);
  EXPECT_NEAR(clip_seconds, 4, 1) << clip_seconds;
  HttpAnswer play = http_get(port_, "/api/play?" + span);
  ASSERT_EQ(play.status, 200) << play.body;
  EXPECT_EQ(play.headers["content-type"], "video/webm");
  EXPECT_EQ(play.body.substr(0, 4), "\x1a\x45\xdf\xa3");
  EXPECT_GT(probed_duration(dir_, "play.webm", play.body), 2);

  // Unknown ids are 404s, not 503s.
  EXPECT_EQ(http_get(port_, "/api/recordings/999999").status, 404);
  EXPECT_EQ(http_get(port_, "/api/snapshots/999999").status, 404);

  run_.signal(SIGINT);
  EXPECT_EQ(run_.finish(60000), 0) << run_.err();
  EXPECT_EQ((run_.out() + run_.err()).find("s3cret"), std::string::npos);
}

}  // namespace
