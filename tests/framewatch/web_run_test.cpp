// framewatch run with its web view on 127.0.0.1, watching live RTSP test
// cameras: the configuration's faults, the live API as a client sees it, the
// users of the "http" section, and a stop while viewers are connected.
#include <signal.h>

#include <fstream>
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
  void start(const std::string &http = "") {
    std::ofstream(dir_ / "site.json")
        << "{\"cameras\": [{\"name\": \"front\", \"source\": \"" << front_.url()
        << "\", \"size\": \"320x240\"}, {\"name\": \"back\", \"source\": \""
        << back_.url("admin", "s3cret-Pw") << "\", \"size\": \"320x240\"}]"
        << (http.empty() ? "" : ", \"http\": " + http) << "}";
    std::vector<std::string> argv = {framewatch_exe(), "run", dir_ / "site.json"};
    if (http.empty()) argv.insert(argv.end(), {"--http", "127.0.0.1:0"});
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

}  // namespace
