// framewatch publishing to a real Mosquitto broker, watched by real
// mosquitto_sub subscribers.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "demo/feed.h"
#include "demo/scene.h"
#include "mqtt_support.h"
#include "output/mqtt_publisher.h"
#include "output/naming.h"
#include "output/picture.h"
#include "process.h"
#include "rtsp_camera.h"
#include "rules.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The demo scene played as a live MJPEG camera, with its rules in a file:
// five events over its 16 seconds (motion, a region entered and left, a line
// crossed, motion ended).
class SceneCamera {
 public:
  explicit SceneCamera(const TempDir &dir) : rules_path_(dir / "rules.json") {
    framewatch::Scene scene;
    std::ofstream(rules_path_) << framewatch::rules_to_json(scene.rules());
    std::vector<std::vector<uint8_t>> jpegs;
    std::string error;
    for (int32_t k = 0; k < scene.frame_count(); ++k) {
      std::vector<uint8_t> rgb = scene.render(k);
      jpegs.push_back(framewatch::encode_jpeg(
          framewatch::Picture(scene.width(), scene.height(), rgb.data()), &error));
    }
    feed_ = std::make_unique<framewatch::MjpegFeed>(std::move(jpegs), scene.interval_ms(), 40);
    started_ = feed_->start(&error);
  }

  bool started() const { return started_; }
  std::string name() const { return framewatch::stream_name(feed_->url()); }

  // framewatch watching this camera and publishing to `mqtt_url`, plus `extra` options.
  std::unique_ptr<LiveProcess> watch(const std::string &mqtt_url,
                                     const std::vector<std::string> &extra = {}) const {
    std::vector<std::string> argv = {framewatch_exe(), "watch",  feed_->url(), "--size",
                                     "320x240",        "--fps",  "20",         "--rules",
                                     rules_path_,      "--once", "--mqtt",     mqtt_url};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto watcher = std::make_unique<LiveProcess>();
    watcher->start(argv);
    return watcher;
  }

 private:
  std::string rules_path_;
  std::unique_ptr<framewatch::MjpegFeed> feed_;
  bool started_ = false;
};

std::string broker_url(const Broker &broker, const std::string &user_info = "") {
  return "mqtt://" + user_info + "127.0.0.1:" + std::to_string(broker.port()) + "/site/fw";
}

// The broker URL as framewatch shows it: user information, host and port
// hidden behind 'x' characters, the prefix kept.
std::string shown_url(const Broker &broker, const std::string &user_info = "",
                      const std::string &scheme = "mqtt") {
  const std::string hidden_user =
      user_info.empty() ? "" : std::string(user_info.size() - 1, 'x') + "@";
  return scheme + "://" + hidden_user +
         "xxx.x.x.x:" + std::string(std::to_string(broker.port()).size(), 'x') + "/site/fw";
}

std::string topic(const SceneCamera &camera, const char *leaf) {
  return "site/fw/" + camera.name() + "/" + leaf;
}

std::vector<std::string> printed_events(const LiveProcess &watcher) {
  return lines_starting_with(watcher.out(), '{');
}

// Waits until `subscriber` got at least `count` messages on `topic`; returns them.
std::vector<std::string> wait_messages(LiveProcess &subscriber, const std::string &topic,
                                       size_t count, int timeout_ms = 30000) {
  subscriber.wait_for(
      [&](const std::string &out, const std::string &) {
        return lines_after(out, topic + " ").size() >= count;
      },
      timeout_ms);
  return lines_after(subscriber.out(), topic + " ");
}

bool last_is(const std::vector<std::string> &lines, const std::string &value) {
  return !lines.empty() && lines.back() == value;
}

}  // namespace

TEST(Mqtt, EventsStatusAndSnapshotReachTheirTopics) {
  TempDir dir;
  Broker broker(dir.path());
  ASSERT_TRUE(broker.start()) << broker.log();
  auto subscriber = subscribe(broker, {"site/fw/+/events", "site/fw/+/status"}, "events-check");
  SceneCamera camera(dir);
  ASSERT_TRUE(camera.started());

  auto watcher =
      camera.watch(broker_url(broker), {"--snapshots", dir / "snap", "--mqtt-snapshots"});
  ASSERT_EQ(watcher->finish(120000), 0) << watcher->err();
  const std::vector<std::string> printed = printed_events(*watcher);
  ASSERT_GE(printed.size(), 3u) << watcher->out();

  // The same JSON lines, in the same order, on the camera's events topic.
  EXPECT_EQ(wait_messages(*subscriber, topic(camera, "events"), printed.size()), printed);
  std::vector<std::string> status = wait_messages(*subscriber, topic(camera, "status"), 2);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "online");
  EXPECT_EQ(status.back(), "offline");
  EXPECT_EQ(retained(broker, topic(camera, "status")), "offline");

  // The retained snapshot is the PNG of the last event.
  const std::string last_png =
      read_file(nlohmann::json::parse(printed.back())["snapshot"].get<std::string>());
  ASSERT_GT(last_png.size(), 8u);
  EXPECT_EQ(retained(broker, topic(camera, "snapshot")), last_png);
  EXPECT_TRUE(contains(watcher->err(), "framewatch: mqtt: connected to " + shown_url(broker)))
      << watcher->err();
}

TEST(Mqtt, KilledWatcherIsShownOffline) {
  TempDir dir;
  Broker broker(dir.path());
  ASSERT_TRUE(broker.start()) << broker.log();
  auto subscriber = subscribe(broker, {"site/fw/+/status"}, "status-check");
  SceneCamera camera(dir);
  ASSERT_TRUE(camera.started());

  auto watcher = camera.watch(broker_url(broker));
  ASSERT_TRUE(last_is(wait_messages(*subscriber, topic(camera, "status"), 1), "online"))
      << watcher->err();
  EXPECT_EQ(retained(broker, topic(camera, "status")), "online");
  watcher->signal(SIGKILL);
  EXPECT_EQ(watcher->finish(30000), -1);
  // The broker publishes the connection's last will on its own.
  EXPECT_TRUE(last_is(wait_messages(*subscriber, topic(camera, "status"), 2), "offline"))
      << broker.log();
  EXPECT_EQ(retained(broker, topic(camera, "status")), "offline");
}

TEST(Mqtt, BrokerOutageLosesNoEvent) {
  TempDir dir;
  Broker broker(dir.path());
  ASSERT_TRUE(broker.start()) << broker.log();
  auto subscriber = subscribe(broker, {"site/fw/+/events"}, "outage-check");
  SceneCamera camera(dir);
  ASSERT_TRUE(camera.started());
  auto watcher = camera.watch(broker_url(broker), {"--mqtt-queue", "100"});
  const std::string events = topic(camera, "events");

  // The first event arrives; then the broker goes away while two more are found.
  ASSERT_EQ(wait_messages(*subscriber, events, 1, 60000).size(), 1u) << watcher->err();
  // Stopped only once that event is acknowledged both ways (framewatch to
  // broker, broker to subscriber): QoS 1 sends an unacknowledged message
  // again after the restart, and it would arrive twice.
  ASSERT_TRUE(broker.wait_log("Sending PUBACK to ", 30000, 2)) << broker.log();
  ASSERT_TRUE(broker.wait_log("Received PUBACK from outage-check", 30000)) << broker.log();
  broker.stop();
  const size_t before = printed_events(*watcher).size();
  ASSERT_TRUE(watcher->wait_for(
      [&](const std::string &out, const std::string &) {
        return lines_starting_with(out, '{').size() >= before + 2;
      },
      60000))
      << watcher->out();
  ASSERT_TRUE(
      watcher->wait_for([](const std::string &,
                           const std::string &err) { return contains(err, "lost the connection"); },
                        10000))
      << watcher->err();
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(broker.start()) << broker.log();
  const size_t queued = printed_events(*watcher).size() - 1;

  // Everything queued arrives once the broker is back, in order; nothing is lost.
  std::vector<std::string> received = wait_messages(*subscriber, events, queued + 1);
  const auto delivered_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - restarted)
                                .count();
  ASSERT_EQ(watcher->finish(120000), 0) << watcher->err();
  const std::vector<std::string> printed = printed_events(*watcher);
  EXPECT_EQ(wait_messages(*subscriber, events, printed.size()), printed);
  EXPECT_TRUE(contains(watcher->err(), "0 dropped from the full queue, 0 undelivered"))
      << watcher->err();
  std::cout << "[ outage   ] " << queued
            << " events queued while the broker was away, all delivered " << delivered_ms
            << " ms after it started again\n";
}

TEST(Mqtt, PasswordProtectedBroker) {
  TempDir dir;
  ProcessResult made =
      run_process({MOSQUITTO_PASSWD_EXE, "-b", "-c", dir / "passwords", "watcher", "s3cr@t"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  Broker broker(dir.path(), "allow_anonymous false\npassword_file " + (dir / "passwords") + "\n");
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::vector<std::string> login = {"-u", "watcher", "-P", "s3cr@t"};
  auto subscriber = subscribe(broker, {"site/fw/+/status"}, "password-check", login);
  SceneCamera camera(dir);
  ASSERT_TRUE(camera.started());

  // The right password ('@' written as %40): the status goes online.
  auto right = camera.watch(broker_url(broker, "watcher:s3cr%40t@"), {"--duration", "3"});
  EXPECT_TRUE(last_is(wait_messages(*subscriber, topic(camera, "status"), 1), "online"))
      << right->err();
  EXPECT_EQ(right->finish(60000), 0) << right->err();
  EXPECT_EQ(retained(broker, topic(camera, "status"), login), "offline");

  // A wrong one: a clear message without the password, and the watch and
  // its recording go on regardless.
  auto wrong = camera.watch(broker_url(broker, "watcher:not-the-pw@"),
                            {"--duration", "8", "--record", dir / "rec"});
  EXPECT_EQ(wrong->finish(60000), 0) << wrong->err();
  const std::string err = wrong->err();
  EXPECT_TRUE(contains(err, "framewatch: mqtt: " + shown_url(broker, "watcher:not-the-pw@") +
                                " refused the connection: Connection Refused: not authorised."))
      << err;
  // Said once, not at every retry (the 8 s hold three or four).
  const std::string retried = "the connection is retried";
  size_t said = 0;
  for (size_t at = err.find(retried); at != std::string::npos; at = err.find(retried, at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << err;
  EXPECT_FALSE(printed_events(*wrong).empty()) << wrong->out();
  int recorded = 0;
  for (const auto &entry : fs::directory_iterator(dir / "rec"))
    if (entry.path().extension() == ".mp4") recorded += probe_frames(entry.path());
  EXPECT_GT(recorded, 10);
  EXPECT_EQ(retained(broker, topic(camera, "status"), login), "offline");
  // Neither password, nor the user, shows in anything framewatch wrote.
  for (const std::string &text : {right->out(), right->err(), wrong->out(), wrong->err()})
    for (const char *secret : {"s3cr", "not-the-pw", "watcher"})
      EXPECT_FALSE(contains(text, secret)) << text;
}

TEST(Mqtt, TlsBrokerIsCheckedAgainstTheGivenAuthority) {
  TempDir dir;
  std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
  const std::vector<std::vector<std::string>> steps = {
      {OPENSSL_EXE, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key",
       "-out", dir / "ca.pem", "-days", "2", "-subj", "/CN=framewatch test authority"},
      {OPENSSL_EXE, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "server.key", "-out",
       dir / "server.csr", "-subj", "/CN=127.0.0.1"},
      {OPENSSL_EXE, "x509", "-req", "-in", dir / "server.csr", "-CA", dir / "ca.pem", "-CAkey",
       dir / "ca.key", "-CAcreateserial", "-out", dir / "server.pem", "-days", "2", "-extfile",
       dir / "san.ext"},
  };
  for (const auto &step : steps) {
    ProcessResult r = run_process(step);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  Broker broker(dir.path(), "allow_anonymous true\ncafile " + (dir / "ca.pem") + "\ncertfile " +
                                (dir / "server.pem") + "\nkeyfile " + (dir / "server.key") + "\n");
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::vector<std::string> trust = {"--cafile", dir / "ca.pem"};
  auto subscriber = subscribe(broker, {"site/fw/+/status"}, "tls-check", trust);
  SceneCamera camera(dir);
  ASSERT_TRUE(camera.started());
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port()) + "/site/fw";

  auto trusted = camera.watch(url, {"--mqtt-ca", dir / "ca.pem", "--duration", "3"});
  EXPECT_TRUE(last_is(wait_messages(*subscriber, topic(camera, "status"), 1), "online"))
      << trusted->err();
  EXPECT_EQ(trusted->finish(60000), 0) << trusted->err();
  EXPECT_EQ(retained(broker, topic(camera, "status"), trust), "offline");

  // The system's store does not know the test authority: no connection, a
  // clear message, and the watch goes on to its end.
  auto untrusted = camera.watch(url, {"--duration", "2"});
  EXPECT_EQ(untrusted->finish(60000), 0) << untrusted->err();
  EXPECT_TRUE(contains(untrusted->err(), "framewatch: mqtt: cannot connect to " +
                                             shown_url(broker, "", "mqtts") + ": "))
      << untrusted->err();
  EXPECT_FALSE(contains(untrusted->err(), "connected to")) << untrusted->err();
}

TEST(Mqtt, ScanPublishesTheEventsItPrints) {
  TempDir dir;
  framewatch::Scene scene;
  {
    std::ofstream raw(dir / "scene.rgb", std::ios::binary);
    for (int32_t k = 0; k < scene.frame_count(); ++k) {
      std::vector<uint8_t> rgb = scene.render(k);
      raw.write(reinterpret_cast<const char *>(rgb.data()),
                static_cast<std::streamsize>(rgb.size()));
    }
  }
  ProcessResult made =
      run_process({FFMPEG_EXE, "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                   std::to_string(scene.width()) + "x" + std::to_string(scene.height()),
                   "-framerate", std::to_string(1000.0 / scene.interval_ms()), "-i",
                   dir / "scene.rgb", "-c:v", "mpeg4", "-q:v", "3", dir / "scene.mp4"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::ofstream(dir / "rules.json") << framewatch::rules_to_json(scene.rules());
  Broker broker(dir.path());
  ASSERT_TRUE(broker.start()) << broker.log();
  auto subscriber = subscribe(broker, {"site/fw/scene/events"}, "scan-check");

  ProcessResult scan = run_process({framewatch_exe(), "scan", dir / "scene.mp4", "--rules",
                                    dir / "rules.json", "--mqtt", broker_url(broker)},
                                   120000);
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  const std::vector<std::string> printed = lines_starting_with(scan.out, '{');
  ASSERT_GE(printed.size(), 3u) << scan.out;
  EXPECT_EQ(wait_messages(*subscriber, "site/fw/scene/events", printed.size()), printed);
  EXPECT_EQ(retained(broker, "site/fw/scene/status"), "offline");
}

// Under run, each camera has a connection and a last will of its own: the
// source that goes away shows "lost", then "online" again, and every camera
// shows "offline" when the process is killed. The command line's --mqtt takes
// the place of the configuration's URL, which leads nowhere.
TEST(Mqtt, RunGivesEveryCameraItsOwnStatusAndWill) {
  TempDir dir;
  Broker broker(dir.path());
  ASSERT_TRUE(broker.start()) << broker.log();
  auto subscriber = subscribe(broker, {"site/fw/+/status", "site/fw/yard/events"}, "run-check");
  RtspCamera door, yard;
  std::string error;
  ASSERT_TRUE(door.start(&error)) << error;
  ASSERT_TRUE(yard.start(&error)) << error;
  nlohmann::json config;
  config["mqtt"] = {{"url", "mqtt://127.0.0.1:1/nowhere"}};
  for (const auto &[name, url] : {std::make_pair("door", door.url()), {"yard", yard.url()}})
    config["cameras"].push_back(
        {{"name", name}, {"source", url}, {"size", "320x240"}, {"stall_limit_s", 3}});
  std::ofstream(dir / "site.json") << config.dump();
  LiveProcess run;
  ASSERT_TRUE(
      run.start({framewatch_exe(), "run", dir / "site.json", "--mqtt", broker_url(broker)}));
  for (const std::string camera : {"door", "yard"})
    ASSERT_TRUE(last_is(wait_messages(*subscriber, "site/fw/" + camera + "/status", 1), "online"))
        << run.err();

  yard.stop();
  EXPECT_TRUE(last_is(wait_messages(*subscriber, "site/fw/yard/status", 2, 90000), "lost"))
      << run.out() << run.err();
  ASSERT_TRUE(yard.start(&error)) << error;
  EXPECT_TRUE(last_is(wait_messages(*subscriber, "site/fw/yard/status", 3, 90000), "online"))
      << run.out() << run.err();
  EXPECT_EQ(retained(broker, "site/fw/yard/status"), "online");
  // The yard's events so far are the ones it printed, in order, the loss and
  // the restoration among them (read in this order: it prints before it
  // publishes).
  const std::vector<std::string> received = lines_after(subscriber->out(), "site/fw/yard/events ");
  std::vector<std::string> printed;
  for (const std::string &line : lines_starting_with(run.out(), '{'))
    if (contains(line, "\"camera\":\"yard\"")) printed.push_back(line);
  ASSERT_LE(received.size(), printed.size());
  EXPECT_EQ(received, std::vector<std::string>(printed.begin(), printed.begin() + received.size()));
  for (const char *kind : {"source_lost", "source_restored"})
    EXPECT_EQ(lines_with(subscriber->out(), {"site/fw/yard/events ", kind}).size(), 1u) << kind;

  run.signal(SIGKILL);
  EXPECT_EQ(run.finish(30000), -1);
  EXPECT_EQ(wait_messages(*subscriber, "site/fw/door/status", 2),
            (std::vector<std::string>{"online", "offline"}));
  EXPECT_EQ(wait_messages(*subscriber, "site/fw/yard/status", 4),
            (std::vector<std::string>{"online", "lost", "online", "offline"}));
  for (const char *camera : {"door", "yard"})
    EXPECT_EQ(retained(broker, std::string("site/fw/") + camera + "/status"), "offline") << camera;
}

// More events than the queue holds while the broker is away: the newest
// arrive once it is back, in order, and the dropped ones are counted.
TEST(Mqtt, FullQueueDeliversTheNewestAndCountsTheDropped) {
  TempDir dir;
  Broker broker(dir.path());
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string events = "site/fw/queue/events";
  auto subscriber = subscribe(broker, {events}, "queue-check");
  constexpr int kLimit = 5, kDuringOutage = 12;
  framewatch::MqttSettings settings;
  settings.url = broker_url(broker);
  settings.queue_limit = kLimit;
  ReportLog reports;
  framewatch::MqttPublisher publisher(settings, "queue", reports.reporter(), true);
  std::string error;
  ASSERT_TRUE(publisher.start(&error)) << error;
  publisher.publish_event("event 0");
  ASSERT_EQ(wait_messages(*subscriber, events, 1), std::vector<std::string>{"event 0"});
  // Acknowledged both ways first, so that nothing is sent twice (see above).
  ASSERT_TRUE(broker.wait_log("Sending PUBACK to ", 30000, 2)) << broker.log();
  ASSERT_TRUE(broker.wait_log("Received PUBACK from queue-check", 30000)) << broker.log();

  broker.stop();
  ASSERT_TRUE(reports.wait_for("lost the connection")) << reports.text();
  for (int i = 1; i <= kDuringOutage; ++i) publisher.publish_event("event " + std::to_string(i));
  EXPECT_TRUE(contains(reports.text(),
                       "framewatch: mqtt: the queue of 5 events is full; the "
                       "oldest are dropped until the broker takes them"))
      << reports.text();
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(broker.start()) << broker.log();

  std::vector<std::string> expected = {"event 0"};
  for (int i = kDuringOutage - kLimit + 1; i <= kDuringOutage; ++i)
    expected.push_back("event " + std::to_string(i));
  EXPECT_EQ(wait_messages(*subscriber, events, expected.size()), expected);
  const auto delivered_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - restarted)
                                .count();
  EXPECT_TRUE(reports.wait_for("; 7 oldest events were dropped from the full queue"))
      << reports.text();
  const framewatch::MqttTotals totals = publisher.stop(std::chrono::seconds(10));
  EXPECT_EQ(totals.queued, kDuringOutage + 1);
  EXPECT_EQ(totals.delivered, kLimit + 1);
  EXPECT_EQ(totals.dropped, kDuringOutage - kLimit);
  EXPECT_EQ(totals.undelivered, 0);
  EXPECT_EQ(retained(broker, "site/fw/queue/status"), "offline");
  std::cout << "[ overflow ] " << kDuringOutage << " events for a queue of " << kLimit
            << ": the newest delivered " << delivered_ms << " ms after the broker started again\n";
}
