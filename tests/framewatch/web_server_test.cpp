// The web view's server on 127.0.0.1 with live pictures and events fed the
// way framewatch feeds them: the API, the live streams, authentication, the
// limits, and what bad requests get.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth.h"
#include "http_client.h"
#include "http_server.h"
#include "live_hub.h"
#include "live_streams.h"
#include "web_settings.h"

using namespace framewatch::web;
using nlohmann::json;

namespace {

// A picture with a square that moves with `step`; noise: every pixel random
// (a large JPEG).
std::shared_ptr<LiveFrame> test_frame(int step, int width = 160, int height = 120,
                                      bool noise = false) {
  auto frame = std::make_shared<LiveFrame>();
  // Timestamps advance 100 ms per step and depend on `step` alone, so a fresh call rebuilds the
  // timestamp of any frame already published: test_frame(59) carries 1700000005900, which the
  // slow-viewer test waits for.
  frame->time_ms = 1700000000000 + step * 100;
  frame->width = width;
  frame->height = height;
  // The product is computed in size_t because the first factor is cast. Every channel of every
  // pixel starts at 40, a flat grey background.
  frame->rgb.assign(static_cast<size_t>(width) * height * 3, 40);
  // Seeding with `step` makes each noise frame reproducible. It also makes two noise frames of
  // different steps almost surely differ, which keeps their JPEGs large and distinct.
  std::mt19937 random(static_cast<unsigned>(step));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Pixels are stored row by row at three bytes each, so pixel (x, y) begins at (y * width +
      // x) * 3.
      uint8_t *p = &frame->rgb[(static_cast<size_t>(y) * width + x) * 3];
      if (noise) {
        p[0] = static_cast<uint8_t>(random());
        p[1] = static_cast<uint8_t>(random());
        p[2] = static_cast<uint8_t>(random());
      } else if (x >= (step * 7) % (width - 20) && x < (step * 7) % (width - 20) + 20 && y >= 40 &&
                 y < 60) {
        // Only the first channel is raised, drawing a 20×20 square on rows 40 to 59. Its left edge
        // is (step * 7) % (width - 20), which keeps the square inside the frame: with width 160,
        // step 3 puts it at columns 21 to 40, and step 21 wraps it to column 7.
        p[0] = 230;
      }
    }
  // The box is given as fractions of the frame. For width 160, height 120 and step 3 that is x
  // 21/160 = 0.13125, y 40/120 ≈ 0.333, w 0.125, h ≈ 0.167, so it follows the drawn square.
  frame->boxes.push_back(LiveBox{((step * 7) % (width - 20)) / double(width), 40.0 / height,
                                 20.0 / width, 20.0 / height, 1});
  return frame;
}

// A hub with two cameras, "door" fed ten frames a second and "yard" never,
// and a server over it.
class WebServerTest : public ::testing::Test {
 protected:
  void start(HttpSettings settings = {}) {
    // Port 0 overrides whatever the caller set, so every test listens on a free port; the real one
    // is read back from the server after it starts.
    settings.port = 0;
    // Camera index 0 is "door" and 1 is "yard". Only index 0 gets a published state, so "yard"
    // keeps the hub's initial state, which the cameras test expects to read as "starting".
    hub_ = std::make_unique<LiveHub>(std::vector<std::string>{"door", "yard"});
    CameraState state;
    state.state = "online";
    // The cameras test expects exactly this string back from /api/cameras.
    state.source = "rtsp://xxxxx@x/door";
    state.fps = 10;
    hub_->publish_state(0, state);
    std::string error;
    server_ = WebServer::start(settings, hub_.get(), nullptr, &error);
    ASSERT_TRUE(server_) << error;
    port_ = server_->port();
    // The feeder publishes one frame every 100 ms until `stop_` is set, which matches the 10 fps
    // in the state above. `published_` lets a test wait until at least one frame exists.
    feeder_ = std::thread([this] {
      for (int step = 0; !stop_; ++step) {
        hub_->publish_frame(0, test_frame(step));
        ++published_;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // The feeder is stopped before the server so no frame is published into a stopping server. The
  // joinable check matters because the slow-viewer test joins the feeder itself, and a start that
  // failed its assertion may never have created the thread.
  void TearDown() override {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (server_) server_->stop();
  }

  // `hub_` is declared before `server_`, so members are destroyed in the reverse order and the
  // server, which holds only a raw pointer to the hub, goes first.
  std::unique_ptr<LiveHub> hub_;
  std::unique_ptr<WebServer> server_;
  uint16_t port_ = 0;
  std::thread feeder_;
  // Both atomics are shared between the feeder thread and the test body.
  std::atomic<bool> stop_{false};
  std::atomic<int> published_{0};
};

// The JPEGs of a multipart MJPEG answer, in order.
std::vector<std::string> jpeg_parts(const std::string &raw) {
  // Each part is located by its Content-Length header, and its bytes begin after the next blank
  // line. For "Content-Length: 5\r\n...\r\n\r\nABCDE" the part is "ABCDE". stoul stops at the
  // first non-digit, so the trailing CRLF is ignored.
  std::vector<std::string> parts;
  for (size_t at = raw.find("Content-Length: "); at != std::string::npos;
       at = raw.find("Content-Length: ", at + 1)) {
    const size_t size = std::stoul(raw.substr(at + 16));
    const size_t start = raw.find("\r\n\r\n", at) + 4;
    // A part whose bytes have not all arrived yet ends the scan, so a stream cut mid-frame yields
    // only its complete JPEGs.
    if (start + size > raw.size()) break;
    parts.push_back(raw.substr(start, size));
  }
  return parts;
}

// Checks for the start-of-image marker FF D8 at the front and the end-of-image marker FF D9 at the
// back. The size test rejects bodies too short to hold both.
bool is_jpeg(const std::string &bytes) {
  return bytes.size() > 4 && bytes.compare(0, 2, "\xff\xd8") == 0 &&
         bytes.compare(bytes.size() - 2, 2, "\xff\xd9") == 0;
}

bool is_json_error(const HttpAnswer &a) {
  // Parsing without exceptions turns a non-JSON body into a discarded value, which fails
  // is_object() below instead of throwing.
  const json doc = json::parse(a.body, nullptr, false);
  // count() is checked before at() so an answer without a content type returns false instead of
  // throwing. The body must hold exactly one key, a string "error".
  return a.headers.count("content-type") && a.headers.at("content-type") == "application/json" &&
         doc.is_object() && doc.size() == 1 && doc.contains("error") && doc["error"].is_string();
}

TEST_F(WebServerTest, CamerasHealthAndMetrics) {
  start();
  // One event before the query gives "door" a last_event and makes its events_total line read 1.
  // "yard" never gets one, so its last_event is null.
  hub_->publish_event(0, "motion_started", 1700000000000, R"({"event":"motion_started"})");
  HttpAnswer cameras = http_get(port_, "/api/cameras");
  ASSERT_EQ(cameras.status, 200);
  const json list = json::parse(cameras.body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "door");
  EXPECT_EQ(list[0]["state"], "online");
  EXPECT_EQ(list[0]["source"], "rtsp://xxxxx@x/door");
  EXPECT_EQ(list[0]["last_event"], "motion_started");
  EXPECT_EQ(list[1]["name"], "yard");
  EXPECT_EQ(list[1]["state"], "starting");
  EXPECT_TRUE(list[1]["last_event"].is_null());

  HttpAnswer health = http_get(port_, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(json::parse(health.body)["status"], "ok");

  HttpAnswer metrics = http_get(port_, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  // The content type is the Prometheus text exposition format, version 0.0.4.
  EXPECT_EQ(metrics.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  for (const char *line : {"# TYPE framewatch_frames_delivered_total counter\n",
                           "framewatch_fps{camera=\"door\"} 10\n",
                           "framewatch_events_total{camera=\"door\",kind=\"motion_started\"} 1\n",
                           "framewatch_camera_up{camera=\"yard\"} 0\n",
                           "process_cpu_seconds_total ", "process_resident_memory_bytes "})
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line;
  // No broker: no queue line.
  EXPECT_EQ(metrics.body.find("mqtt"), std::string::npos);
}

TEST_F(WebServerTest, LatestPictureAndTheCameraWithoutOne) {
  start();
  HttpAnswer none = http_get(port_, "/api/cameras/yard/latest.jpg");
  // "yard" is never fed, so it has no picture to give.
  EXPECT_EQ(none.status, 503);
  EXPECT_TRUE(is_json_error(none)) << none.body;
  while (published_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HttpAnswer full = http_get(port_, "/api/cameras/door/latest.jpg");
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.headers["content-type"], "image/jpeg");
  EXPECT_TRUE(is_jpeg(full.body));
  HttpAnswer small = http_get(port_, "/api/cameras/door/latest.jpg?width=32&quality=10");
  ASSERT_EQ(small.status, 200);
  EXPECT_TRUE(is_jpeg(small.body));
  // At width 32 and quality 10 the picture must come out smaller than the default 160×120 one.
  EXPECT_LT(small.body.size(), full.body.size());
}

TEST_F(WebServerTest, LiveStreamShowsChangingPicturesAndBoxes) {
  start();
  HttpStream live;
  ASSERT_TRUE(live.open(port_, "/api/cameras/door/live.mjpg?width=160"));
  // Five boundaries take roughly half a second at 10 fps.
  ASSERT_TRUE(live.read_until("--framewatchframe\r\n", 5, 20000)) << live.received().substr(0, 300);
  EXPECT_EQ(live.status(), 200);
  EXPECT_NE(live.received().find("multipart/x-mixed-replace; boundary=framewatchframe"),
            std::string::npos);
  const std::vector<std::string> parts = jpeg_parts(live.received());
  ASSERT_GE(parts.size(), 3u);
  std::set<std::string> distinct(parts.begin(), parts.end());
  // The square moves 7 px per step, so at least two of the parts must differ.
  EXPECT_GE(distinct.size(), 2u);
  for (const std::string &part : parts) EXPECT_TRUE(is_jpeg(part));

  HttpStream events;
  ASSERT_TRUE(events.open(port_, "/api/events/stream"));
  // Frames carry boxes, so the event stream sends "boxes" messages for "door" without any explicit
  // event being published.
  ASSERT_TRUE(events.read_until("event: boxes", 1, 20000));
  EXPECT_NE(events.received().find("\"camera\":\"door\""), std::string::npos);
  EXPECT_NE(events.received().find("text/event-stream"), std::string::npos);
}

TEST_F(WebServerTest, SlowViewerLosesFramesWhileOthersAndTheCameraGoOn) {
  HttpSettings settings;
  start(settings);
  // The default 10 fps feeder must stop so that only the noise frames below reach the viewers.
  stop_ = true;  // this test feeds the camera itself
  feeder_.join();
  // A viewer that reads nothing for a while, and one that keeps reading.
  HttpStream slow, fast;
  ASSERT_TRUE(slow.open(port_, "/api/cameras/door/live.mjpg?width=640&quality=100"));
  ASSERT_TRUE(fast.open(port_, "/api/cameras/door/live.mjpg?width=64&quality=10"));
  // 60 frames, one every 50 ms, make about 3 s of publishing at 640×480.
  constexpr int kFrames = 60;
  std::atomic<bool> publishing{true};
  std::thread camera([&] {
    for (int step = 0; step < kFrames; ++step) {
      hub_->publish_frame(0, test_frame(step, 640, 480, true));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    publishing = false;
  });
  // The fast viewer sees frames while the slow one stalls.
  EXPECT_TRUE(fast.read_until("--framewatchframe\r\n", 10, 30000));
  // "slow" reads nothing until every frame has been published. Only then does it drain its
  // connection, up to the last frame's timestamp.
  camera.join();  // the camera thread finished all its frames
  ASSERT_TRUE(slow.read_until("X-Timestamp-Ms: " + std::to_string(test_frame(kFrames - 1)->time_ms),
                              1, 30000));
  const std::vector<std::string> parts = jpeg_parts(slow.received());
  // Noise frames of this size do not all fit in the sockets' buffers: the
  // slow viewer was sent the newest frame whenever it was ready, not a queue.
  EXPECT_LT(parts.size(), static_cast<size_t>(kFrames));
  // At least two parts: one sent before the stall and the newest one after it.
  EXPECT_GE(parts.size(), 2u);
}

TEST_F(WebServerTest, EventStreamSendsEventsAndResumesAfterAnId) {
  start();
  HttpStream stream;
  ASSERT_TRUE(stream.open(port_, "/api/events/stream"));
  // The stream starts with its reconnect delay, which is sent before any event.
  ASSERT_TRUE(stream.read_until("retry: 2000", 1, 20000));
  hub_->publish_event(0, "object_entered", 1700000000100,
                      R"({"event":"object_entered","camera":"door"})");
  hub_->publish_event(0, "object_left", 1700000000200,
                      R"({"event":"object_left","camera":"door"})");
  ASSERT_TRUE(stream.read_until("event: event\n", 2, 20000)) << stream.received();
  // Events are numbered in the order they are published, so the first gets id 1 and the second id
  // 2.
  EXPECT_NE(
      stream.received().find(
          "id: 1\nevent: event\ndata: {\"event\":\"object_entered\",\"camera\":\"door\"}\n\n"),
      std::string::npos);
  // A page that saw event 1 gets event 2 on reconnecting.
  HttpStream again;
  ASSERT_TRUE(again.open(port_, "/api/events/stream", "Last-Event-ID: 1\r\n"));
  ASSERT_TRUE(again.read_until("object_left", 1, 20000));
  EXPECT_EQ(again.received().find("object_entered"), std::string::npos);
  // A page opened now is sent what just happened.
  HttpStream fresh;
  ASSERT_TRUE(fresh.open(port_, "/api/events/stream"));
  ASSERT_TRUE(fresh.read_until("event: event\n", 2, 20000)) << fresh.received();
  // A client without Last-Event-ID is replayed the recent events in their original order.
  EXPECT_LT(fresh.received().find("object_entered"), fresh.received().find("object_left"));
}

TEST_F(WebServerTest, StreamsBeyondTheLimitAreRefused) {
  HttpSettings settings;
  // Both MJPEG viewers and event streams count toward this limit, so "a" and "b" fill it between
  // them.
  settings.limits.streams = 2;
  start(settings);
  HttpStream a, b;
  ASSERT_TRUE(a.open(port_, "/api/cameras/door/live.mjpg"));
  ASSERT_TRUE(b.open(port_, "/api/events/stream"));
  ASSERT_TRUE(a.read_until("--framewatchframe", 1, 20000));
  ASSERT_TRUE(b.read_until("retry:", 1, 20000));
  HttpAnswer third = http_get(port_, "/api/cameras/door/live.mjpg");
  EXPECT_EQ(third.status, 503);
  EXPECT_TRUE(is_json_error(third));
  EXPECT_EQ(third.headers["retry-after"], "5");
  // Plain requests are not streams.
  EXPECT_EQ(http_get(port_, "/api/cameras").status, 200);
  // A viewer that leaves frees its place (noticed at its next frame).
  a.close();
  int status = 0;
  // The test retries up to 100 times, 100 ms apart, because the freed place only becomes available
  // once the server notices the closed viewer. Reading up to the first CRLF is enough to get the
  // status line.
  for (int i = 0; i < 100 && status != 200; ++i) {
    HttpStream c;
    ASSERT_TRUE(c.open(port_, "/api/cameras/door/live.mjpg"));
    c.read_until("\r\n", 1, 10000);
    status = c.status();
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
}

struct BadRequest {
  const char *name;
  std::string request;
  int status;
  bool json_error;  // false: libmicrohttpd's own answer to a request too large to read
};

TEST_F(WebServerTest, BadRequestsGetPlainErrors) {
  HttpSettings settings;
  // A 1024-byte limit makes the 4096-byte login body below exceed it.
  settings.limits.body_bytes = 1024;
  start(settings);
  // Requests are built by hand with Connection: close, so each exchange ends with the answer.
  auto get = [](const std::string &target, const std::string &headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
           "\r\n";
  };
  std::string many_headers;
  // Each header is small, but 400 of them at about 75 bytes each add up to roughly 30 KB, which
  // the case expects to be refused with 431.
  for (int i = 0; i < 400; ++i)
    many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
  const BadRequest cases[] = {
      {"huge_header", get("/api/cameras", "X-Big: " + std::string(64 * 1024, 'b') + "\r\n"), 431,
       false},
      {"many_headers", get("/api/cameras", many_headers), 431, false},
      {"huge_target", get("/api/cameras?x=" + std::string(64 * 1024, 'q')), 414, false},
      {"dot_dot", get("/../../etc/passwd"), 400, true},
      {"escaped_dot_dot", get("/api/%2e%2e/%2e%2e/etc/passwd"), 400, true},
      {"escaped_slash", get("/api/cameras/..%2f..%2fetc%2fpasswd/latest.jpg"), 400, true},
      {"nul", get("/api/cameras/door%00/latest.jpg"), 400, true},
      {"empty_segment", get("/api//cameras"), 400, true},
      {"bad_escape", get("/api/cameras?%zz=1"), 400, true},
      {"unknown_camera", get("/api/cameras/porch/latest.jpg"), 404, true},
      {"unknown_path", get("/etc/passwd"), 404, true},
      {"unknown_api", get("/api/nothing"), 404, true},
      {"width_text", get("/api/cameras/door/latest.jpg?width=abc"), 400, true},
      {"width_too_big", get("/api/cameras/door/latest.jpg?width=99999"), 400, true},
      {"width_twice", get("/api/cameras/door/latest.jpg?width=64&width=32"), 400, true},
      {"unknown_parameter", get("/api/cameras/door/live.mjpg?colour=red"), 400, true},
      {"bad_last_event_id", get("/api/events/stream", "Last-Event-ID: x\r\n"), 400, true},
      {"post_to_cameras",
       "POST /api/cameras HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
       "Content-Length: 2\r\n\r\n{}",
       405, true},
      {"large_body",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4096\r\n\r\n" +
           std::string(4096, 'a'),
       413, true},
      {"bad_login_form",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
       "Content-Length: 5\r\n\r\nname=",
       400, true},
  };
  for (const BadRequest &c : cases) {
    // The raw request is sent as written, so the dot-dot, escaped and NUL targets reach the server
    // without any client-side normalisation.
    const HttpAnswer a = http_exchange(port_, c.request);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body.substr(0, 200);
    if (c.json_error) {
      EXPECT_TRUE(is_json_error(a)) << c.name << ": " << a.body.substr(0, 200);
    }
    // Never a file's content, a path of this machine or an internal.
    EXPECT_EQ(a.body.find("root:"), std::string::npos) << c.name;
    EXPECT_EQ(a.body.find("/home"), std::string::npos) << c.name;
    EXPECT_EQ(a.body.find(".cpp"), std::string::npos) << c.name;
  }
  // The server still serves after all of that.
  EXPECT_EQ(http_get(port_, "/api/cameras").status, 200);
}

TEST_F(WebServerTest, PageIsServedWithItsFiles) {
  start();
  HttpAnswer page = http_get(port_, "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<script src=\"app.js\">"), std::string::npos);
  // The page's Content-Security-Policy must limit sources to the server's own origin by default.
  EXPECT_NE(page.headers["content-security-policy"].find("default-src 'self'"), std::string::npos);
  HttpAnswer script = http_get(port_, "/app.js");
  ASSERT_EQ(script.status, 200);
  EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_NE(script.body.find("EventSource"), std::string::npos);
  EXPECT_EQ(http_get(port_, "/style.css").status, 200);
}

// A server with one user.
class WebAuthTest : public WebServerTest {
 protected:
  // This replaces the base fixture's default SetUp, so every test here starts the server with user
  // "ann".
  void SetUp() override {
    std::string error;
    HttpSettings settings;
    settings.users.push_back(User{"ann", hash_password("open sesame", &error)});
    // hash_password reports failure with an empty hash and fills `error`.
    ASSERT_FALSE(settings.users[0].password_hash.empty()) << error;
    start(settings);
  }
};

TEST_F(WebAuthTest, BasicCredentialsNoneWrongAndRight) {
  HttpAnswer none = http_get(port_, "/api/cameras");
  EXPECT_EQ(none.status, 401);
  EXPECT_TRUE(is_json_error(none));
  EXPECT_EQ(none.headers["www-authenticate"], "Basic realm=\"framewatch\", charset=\"UTF-8\"");
  // The page asks without the browser's dialog.
  HttpAnswer page = http_get(port_, "/api/cameras", "X-Framewatch-Page: 1\r\n");
  EXPECT_EQ(page.status, 401);
  EXPECT_EQ(page.headers.count("www-authenticate"), 0u);

  const auto before = std::chrono::steady_clock::now();
  HttpAnswer wrong = http_get(port_, "/api/cameras", basic_header("ann", "open sesame!"));
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(wrong.status, 401);
  EXPECT_TRUE(is_json_error(wrong));
  // A refusal is held back (a lower bound: never flaky).
  EXPECT_GE(waited, Authenticator::kFailureDelay);
  EXPECT_EQ(http_get(port_, "/api/cameras", basic_header("bob", "open sesame")).status, 401);
  EXPECT_EQ(http_get(port_, "/api/cameras", "Authorization: Basic !!!\r\n").status, 401);
  EXPECT_EQ(http_get(port_, "/api/cameras", "Authorization: Bearer abc\r\n").status, 401);

  for (const char *target :
       {"/api/cameras", "/healthz", "/metrics", "/api/cameras/door/latest.jpg?width=64"}) {
    HttpAnswer right = http_get(port_, target, basic_header("ann", "open sesame"));
    // 503 is also accepted because latest.jpg can be asked for before the feeder has published its
    // first frame.
    EXPECT_TRUE(right.status == 200 || right.status == 503) << target << " " << right.status;
    EXPECT_NE(right.status, 401) << target;
  }
  // Every data path needs credentials; the page's files do not.
  for (const char *target :
       {"/healthz", "/metrics", "/api/events/stream", "/api/cameras/door/live.mjpg"})
    EXPECT_EQ(http_get(port_, target).status, 401) << target;
  // The page itself is served without credentials.
  EXPECT_EQ(http_get(port_, "/").status, 200);
}

TEST_F(WebAuthTest, LoginFormGivesASessionCookieUntilLogout) {
  auto post_login = [&](const std::string &form) {
    return http_exchange(port_,
                         "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(form.size()) + "\r\n\r\n" + form);
  };
  HttpAnswer wrong = post_login("name=ann&password=nope");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.headers.count("set-cookie"), 0u);

  HttpAnswer right = post_login("name=ann&password=open+sesame");
  ASSERT_EQ(right.status, 200) << right.body;
  const std::string cookie = right.headers["set-cookie"];
  EXPECT_EQ(cookie.rfind("fw_session=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // The 11 characters skipped are the length of "fw_session=". The token runs up to the first ';',
  // which begins the cookie's attributes.
  const std::string token = cookie.substr(11, cookie.find(';') - 11);
  EXPECT_EQ(token.size(), 64u);
  const std::string cookie_header = "Cookie: fw_session=" + token + "\r\n";
  EXPECT_EQ(http_get(port_, "/api/cameras", cookie_header).status, 200);
  // A well-formed 64-character token that the server never issued is refused.
  EXPECT_EQ(
      http_get(port_, "/api/cameras", "Cookie: fw_session=" + std::string(64, 'a') + "\r\n").status,
      401);

  HttpAnswer out =
      http_exchange(port_, "POST /api/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                               cookie_header + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(out.status, 200);
  // After logout the very same cookie no longer authenticates.
  EXPECT_EQ(http_get(port_, "/api/cameras", cookie_header).status, 401);
}

TEST_F(WebAuthTest, ManyFailuresFromOnePeerAreThrottled) {
  std::vector<std::thread> guessers;
  std::atomic<int> refused{0};
  // The guesses run in parallel threads, each capturing its own `i`, so the failures all arrive
  // from one peer within a short time.
  for (int i = 0; i < Authenticator::kFailuresBeforeThrottle; ++i)
    guessers.emplace_back([&, i] {
      if (http_get(port_, "/api/cameras", basic_header("ann", "guess" + std::to_string(i)))
              .status == 401)
        ++refused;
    });
  for (std::thread &t : guessers) t.join();
  // Every guess up to the threshold is refused with 401 and none with 429, so throttling begins
  // only after this many failures.
  EXPECT_EQ(refused, Authenticator::kFailuresBeforeThrottle);
  // Now even the right password waits out the window.
  HttpAnswer throttled = http_get(port_, "/api/cameras", basic_header("ann", "open sesame"));
  EXPECT_EQ(throttled.status, 429);
  EXPECT_TRUE(is_json_error(throttled));
  EXPECT_EQ(throttled.headers["retry-after"], "60");
}

TEST(WebServerStart, AnAddressInUseIsAClearError) {
  LiveHub hub({"door"});
  HttpSettings settings;
  settings.port = 0;
  std::string error;
  std::unique_ptr<WebServer> first = WebServer::start(settings, &hub, nullptr, &error);
  ASSERT_TRUE(first) << error;
  // The second server asks for the port the first one already holds, so its listen must fail.
  settings.port = first->port();
  EXPECT_FALSE(WebServer::start(settings, &hub, nullptr, &error));
  EXPECT_EQ(error, "http: cannot listen on 127.0.0.1:" + std::to_string(settings.port) +
                       " (the port is in use, or the address is not one of this machine's)");
}

}  // namespace
