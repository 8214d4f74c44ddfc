#include <gtest/gtest.h>

#include "cli/options.h"
#include "output/mqtt_url.h"
#include "output/naming.h"

using namespace framewatch;

namespace {

struct UrlCase {
  const char *url;
  bool tls;
  const char *user;
  const char *password;
  const char *host;
  int32_t port;
  const char *prefix;
};

const UrlCase kGoodUrls[] = {
    {"mqtt://broker.lan", false, "", "", "broker.lan", 1883, "framewatch"},
    {"mqtts://broker.lan", true, "", "", "broker.lan", 8883, "framewatch"},
    {"mqtt://cam:p%40ss%3Aword@10.0.0.2:1884/site/north/", false, "cam", "p@ss:word", "10.0.0.2",
     1884, "site/north"},
    {"mqtts://reader@[::1]:9000/a%2Fb", true, "reader", "", "::1", 9000, "a/b"},
    {"mqtt://h/", false, "", "", "h", 1883, "framewatch"},
};

const char *const kBadUrls[] = {
    "http://broker",
    "mqtt://",
    "mqtt://h:0",
    "mqtt://h:70000",
    "mqtt://h:",
    "mqtt://h/a/+/b",
    "mqtt://h/a//b",
    "mqtt://h/#",
    "mqtt://:pw@h",
    "mqtt://u:p%4@h",
    "mqtt://[::1",
    "mqtt://[::1]x",
    "mqtt://h:12ab",
    // An '@' past the first '/': a '/' in the password or an '@' in the
    // prefix, not to be guessed.
    "mqtt://u:12/34@h",
    "mqtt://h/site@x",
};

}  // namespace

TEST(MqttUrl, ParsesEveryPart) {
  for (const UrlCase &c : kGoodUrls) {
    MqttAddress a;
    std::string error;
    ASSERT_TRUE(parse_mqtt_url(c.url, &a, &error)) << c.url << ": " << error;
    EXPECT_EQ(a.tls, c.tls) << c.url;
    EXPECT_EQ(a.user, c.user) << c.url;
    EXPECT_EQ(a.password, c.password) << c.url;
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
    EXPECT_EQ(a.prefix, c.prefix) << c.url;
  }
}

TEST(MqttUrl, RefusesBadUrlsWithoutShowingThePassword) {
  for (const char *url : kBadUrls) {
    MqttAddress a;
    std::string error;
    EXPECT_FALSE(parse_mqtt_url(url, &a, &error)) << url;
    EXPECT_EQ(error.rfind("--mqtt: ", 0), 0u) << error;
  }
  std::string error;
  MqttAddress a;
  EXPECT_FALSE(parse_mqtt_url("mqtt://cam:hunter2@h:99999/x", &a, &error));
  EXPECT_EQ(error, "--mqtt: a port must be 1 to 65535 in \"mqtt://xxxxxxxxxxx@x:xxxxx/x\"");
  EXPECT_FALSE(parse_mqtt_url("mqtt://cam:12/34@h/site", &a, &error));
  EXPECT_EQ(error,
            "--mqtt: an '@' after the host: write '/' in the user or password as %2F, '@' as %40 "
            "in \"mqtt://xxxxxxxxx@x/site\"");
}

// Masked as every source is: user information, host and port hidden, the
// scheme and the prefix kept; the user information runs to the last '@'.
TEST(MqttUrl, MasksAsSourcesAreMasked) {
  const std::pair<const char *, const char *> cases[] = {
      {"mqtts://cam:hunter2@broker:8883/site", "mqtts://xxxxxxxxxxx@xxxxxx:xxxx/site"},
      {"mqtt://10.0.0.2/site/north", "mqtt://xx.x.x.x/site/north"},
      {"mqtt://a@b:c@broker", "mqtt://xxxxx@xxxxxx"},
      {"mqtt://broker/us@site", "mqtt://xxxxxxxxx@xxxx"},
      {"mqtts://u:pa/ss@broker:8883/site", "mqtts://xxxxxxx@xxxxxx:xxxx/site"},
  };
  for (const auto &[url, shown] : cases) EXPECT_EQ(shown_source(url), shown) << url;
}

TEST(MqttUrl, TopicsUnderThePrefix) {
  MqttAddress a;
  a.prefix = "site/north";
  EXPECT_EQ(mqtt_topic(a, "127.0.0.1_8080_cam", "events"), "site/north/127.0.0.1_8080_cam/events");
  EXPECT_EQ(mqtt_topic(a, "a/b+#", "status"), "site/north/a_b__/status");
  EXPECT_EQ(mqtt_topic(a, "", "snapshot"), "site/north/camera/snapshot");
}

TEST(MqttUrl, WatchOptions) {
  WatchOptions o;
  std::string error;
  ASSERT_TRUE(parse_watch_options({"cam.mp4", "--mqtt", "mqtts://h/p", "--mqtt-ca", "ca.pem",
                                   "--mqtt-queue", "50", "--snapshots", "s", "--mqtt-snapshots"},
                                  &o, &error))
      << error;
  EXPECT_EQ(o.settings.mqtt.url, "mqtts://h/p");
  EXPECT_EQ(o.settings.mqtt.ca_file, "ca.pem");
  EXPECT_EQ(o.settings.mqtt.queue_limit, 50);
  EXPECT_TRUE(o.settings.mqtt.snapshots);
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"cam.mp4", "--mqtt-queue", "5"},
       "--mqtt-ca, --mqtt-queue and --mqtt-snapshots need --mqtt URL"},
      {{"cam.mp4", "--mqtt", "mqtt://h", "--mqtt-ca", "ca.pem"}, "--mqtt-ca needs an mqtts:// URL"},
      {{"cam.mp4", "--mqtt", "mqtt://h", "--mqtt-queue", "0"},
       "--mqtt-queue: expected a number of events from 1 to 1000000, got \"0\""},
      {{"cam.mp4", "--mqtt", "mqtt://h", "--mqtt-snapshots"},
       "--mqtt-snapshots needs --snapshots DIR"},
      {{"cam.mp4", "--mqtt", "tcp://u:secret@h"},
       "--mqtt: expected mqtt://[user:password@]host[:port][/prefix] or mqtts://... in "
       "\"tcp://xxxxxxxx@x\""},
  };
  for (const auto &[args, message] : bad) {
    EXPECT_FALSE(parse_watch_options(args, &o, &error)) << args[1];
    EXPECT_EQ(error, message);
  }
}
