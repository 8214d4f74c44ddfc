/*
 * Checks that reading the storage section of a JSON config resolves relative paths and sizes, and
 * that retention_policy turns the result into per-camera limits. It also checks that each bad
 * value is reported at its dotted place and leaves the config unchanged.
 */
#include "storage/storage_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using framewatch::StorageConfig;

// Every case reads with the base folder /etc/fw/ and the cameras door and yard, so any other
// camera name is unknown.
bool read(const std::string &text, StorageConfig *config, std::string *place, std::string *fault) {
  return framewatch::read_storage_config(nlohmann::json::parse(text), "/etc/fw/", {"door", "yard"},
                                         config, place, fault);
}

TEST(StorageConfig, ReadsTheSectionWithOverridesAndResolvesTheLimits) {
  StorageConfig config;
  std::string place, fault;
  ASSERT_TRUE(read(R"({"path": "footage", "segment_s": 30, "max_age_h": 72,
                       "max_bytes": "2G", "min_free_bytes": "5%", "event_max_age_h": 720,
                       "cameras": {"door": {"max_age_h": 0.5, "max_bytes": 1000}}})",
                   &config, &place, &fault))
      << place << ": " << fault;
  // The relative path is joined to the base folder, 30 s segments become 30000 ms, and an absent
  // database stays empty.
  EXPECT_EQ(config.path, "/etc/fw/footage");
  EXPECT_EQ(config.segment_ms, 30000);
  EXPECT_EQ(config.database, "");
  const auto policy = framewatch::retention_policy(config, framewatch::VolumeSpace{10, 1000000});
  EXPECT_EQ(policy.defaults.max_age_ms, 72LL * 3600 * 1000);
  EXPECT_EQ(policy.defaults.event_max_age_ms, 720LL * 3600 * 1000);
  EXPECT_EQ(policy.defaults.max_bytes, -1);
  EXPECT_EQ(policy.max_bytes, 2LL << 30);
  // "5%" is taken of the volume's total: 5% of 1000000 = 50000. "2G" is 2 << 30 bytes.
  EXPECT_EQ(policy.min_free_bytes, 50000);
  const auto &door = policy.limits("door");
  EXPECT_EQ(door.max_age_ms, 30 * 60 * 1000);
  EXPECT_EQ(door.event_max_age_ms, 720LL * 3600 * 1000);  // the shared one carries over
  EXPECT_EQ(door.max_bytes, 1000);
  // A camera without overrides gets the defaults object itself, not a copy.
  EXPECT_EQ(&policy.limits("yard"), &policy.defaults);

  ASSERT_TRUE(read(R"({"database": "/var/fw.db"})", &config, &place, &fault));
  // Values missing from the text fall back to their defaults even when the config is reused.
  EXPECT_EQ(config.segment_ms, 60000);
  EXPECT_EQ(config.database, "/var/fw.db");
  ASSERT_TRUE(read(R"({"path": "/srv", "database": "cat.db"})", &config, &place, &fault));
  // A relative database path resolves against the storage path; an absolute one is kept as it is.
  EXPECT_EQ(config.database, "/srv/cat.db");
  const auto none = framewatch::retention_policy(config, framewatch::VolumeSpace{});
  EXPECT_EQ(none.max_bytes, -1);
  // With no limits in the text and the volume's room unknown, every limit comes out as -1.
  EXPECT_EQ(none.min_free_bytes, -1);
  EXPECT_EQ(none.defaults.max_age_ms, -1);
}

TEST(StorageConfig, SaysWhereTheSectionIsWrong) {
  struct FaultCase {
    const char *text;
    const char *place;
    const char *fault;  // a part of the message
  };
  // A percentage is accepted only for min_free_bytes, segment_s must lie from 10 to 900, and
  // per-camera sections take only the limits.
  const FaultCase cases[] = {
      {R"([])", "storage", "expected an object"},
      {R"({"paht": "x"})", "storage", "unknown key \"paht\""},
      {R"({"segment_s": 5})", "storage.segment_s", "from 10 to 900"},
      {R"({"segment_s": 901})", "storage.segment_s", "from 10 to 900"},
      {R"({"max_age_h": -1})", "storage.max_age_h", "expected a number"},
      {R"({"max_bytes": "5%"})", "storage.max_bytes", "not allowed here"},
      {R"({"max_bytes": "lots"})", "storage.max_bytes", "is not a size"},
      {R"({"max_bytes": -5})", "storage.max_bytes", "expected a number of bytes"},
      {R"({"min_free_bytes": "150%"})", "storage.min_free_bytes", "at most 100%"},
      {R"({"path": ""})", "storage.path", "non-empty string"},
      {R"({"cameras": {"gate": {}}})", "storage.cameras.gate", "no camera is named"},
      {R"({"cameras": {"door": {"segment_s": 20}}})", "storage.cameras.door", "unknown key"},
      {R"({"cameras": {"door": {"max_bytes": "1%"}}})", "storage.cameras.door.max_bytes",
       "not allowed here"},
  };
  for (const FaultCase &c : cases) {
    StorageConfig config;
    // This preset must survive every failed read, which shows that a failure writes nothing into
    // the config.
    config.segment_ms = 12345;
    std::string place, fault;
    EXPECT_FALSE(read(c.text, &config, &place, &fault)) << c.text;
    EXPECT_EQ(place, c.place) << c.text;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.text << ": " << fault;
    EXPECT_EQ(config.segment_ms, 12345) << c.text;
  }
}

}  // namespace
