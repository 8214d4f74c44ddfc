#include "storage/retention.h"

#include <gtest/gtest.h>

namespace {

using framewatch::DeletionReason;
using framewatch::PlannedDeletion;
using framewatch::RetentionPolicy;
using framewatch::SegmentRow;
using framewatch::VolumeSpace;

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kNow = 1700000000000;

// A closed one-minute segment of `camera` that ended `ago` before kNow.
SegmentRow segment(int64_t id, const std::string &camera, int64_t ago, int64_t bytes,
                   int64_t events = 0, bool open = false) {
  SegmentRow s;
  s.id = id;
  s.camera = camera;
  s.path = camera + "_" + std::to_string(id) + ".mp4";
  s.end_ms = kNow - ago;
  s.start_ms = s.end_ms - kMinute;
  s.bytes = bytes;
  s.events = events;
  s.open = open;
  return s;
}

std::vector<int64_t> ids(const std::vector<PlannedDeletion> &plan) {
  std::vector<int64_t> out;
  for (const PlannedDeletion &d : plan) out.push_back(d.segment.id);
  return out;
}

VolumeSpace roomy() { return VolumeSpace{1LL << 40, 1LL << 41}; }

// Six segments of "door" (ids 1..6, an hour apart, oldest first, 100 bytes
// each, id 2 holding an event, id 6 still open) and two of "yard".
std::vector<SegmentRow> library() {
  return {segment(6, "door", 0, 100, 0, true),          segment(1, "door", 5 * kHour, 100),
          segment(2, "door", 4 * kHour, 100, 1),        segment(3, "door", 3 * kHour, 100),
          segment(4, "door", 2 * kHour, 100),           segment(5, "door", 1 * kHour, 100),
          segment(11, "yard", 5 * kHour + kMinute, 50), segment(12, "yard", 30 * kMinute, 50)};
}

TEST(Retention, AgeTakesOldSegmentsAndKeepsEventsLonger) {
  RetentionPolicy policy;
  policy.defaults.max_age_ms = 150 * kMinute;
  policy.defaults.event_max_age_ms = 6 * kHour;
  const auto plan = framewatch::plan_retention(library(), policy, kNow, roomy());
  EXPECT_EQ(ids(plan), (std::vector<int64_t>{11, 1, 3}));
  for (const PlannedDeletion &d : plan) EXPECT_EQ(d.reason, DeletionReason::Age);

  // An event age shorter than the age limit keeps nothing longer.
  policy.defaults.event_max_age_ms = kHour;
  EXPECT_EQ(ids(framewatch::plan_retention(library(), policy, kNow, roomy())),
            (std::vector<int64_t>{11, 1, 2, 3}));
}

TEST(Retention, CameraOverridesReplaceTheDefaults) {
  RetentionPolicy policy;
  policy.defaults.max_age_ms = 150 * kMinute;
  policy.cameras["yard"].max_age_ms = 20 * kMinute;
  EXPECT_EQ(ids(framewatch::plan_retention(library(), policy, kNow, roomy())),
            (std::vector<int64_t>{11, 1, 2, 3, 12}));
}

TEST(Retention, SizeTakesTheOldestFirstAndNeverTheOpenSegment) {
  struct SizeCase {
    int64_t camera_max;  // door's own limit
    int64_t total_max;
    std::vector<int64_t> expected;
  };
  const SizeCase cases[] = {
      // door holds 600 bytes, 100 of them in the open segment.
      {450, -1, {1, 2}},
      // 700 bytes in all: the oldest of either camera go first.
      {-1, 500, {11, 1, 2}},
      {450, 300, {1, 2, 11, 3, 4}},
      // The open segment alone is over the limit: everything else goes.
      {50, -1, {1, 2, 3, 4, 5}},
  };
  for (const SizeCase &c : cases) {
    RetentionPolicy policy;
    policy.cameras["door"].max_bytes = c.camera_max;
    policy.max_bytes = c.total_max;
    const auto plan = framewatch::plan_retention(library(), policy, kNow, roomy());
    EXPECT_EQ(ids(plan), c.expected) << c.camera_max << " " << c.total_max;
    for (const PlannedDeletion &d : plan) EXPECT_EQ(d.reason, DeletionReason::Size);
  }
}

TEST(Retention, FreeRoomCountsWhatThePlanFrees) {
  RetentionPolicy policy;
  policy.min_free_bytes = 1000;
  // 820 free: the oldest two (50 + 100) make 970, the third reaches 1070.
  auto plan = framewatch::plan_retention(library(), policy, kNow, VolumeSpace{820, 5000});
  EXPECT_EQ(ids(plan), (std::vector<int64_t>{11, 1, 2}));
  for (const PlannedDeletion &d : plan) EXPECT_EQ(d.reason, DeletionReason::FreeSpace);
  // The volume's room unknown: nothing goes for free room.
  EXPECT_TRUE(framewatch::plan_retention(library(), policy, kNow, VolumeSpace{}).empty());
}

TEST(Retention, AFullDiskCostsTheOldestFootageWithoutAnyLimit) {
  const RetentionPolicy none;
  EXPECT_TRUE(framewatch::plan_retention(library(), none, kNow, VolumeSpace{0, 5000}).empty());
  auto plan = framewatch::plan_retention(library(), none, kNow, VolumeSpace{0, 5000}, 120);
  EXPECT_EQ(ids(plan), (std::vector<int64_t>{11, 1}));
  for (const PlannedDeletion &d : plan) EXPECT_EQ(d.reason, DeletionReason::FullDisk);
  // Room unknown: what the plan frees must cover the need.
  EXPECT_EQ(ids(framewatch::plan_retention(library(), none, kNow, VolumeSpace{}, 120)),
            (std::vector<int64_t>{11, 1}));
  // Asking for more than there is takes every closed segment, never the open one.
  EXPECT_EQ(ids(framewatch::plan_retention(library(), none, kNow, VolumeSpace{0, 5000}, 1 << 20)),
            (std::vector<int64_t>{11, 1, 2, 3, 4, 5, 12}));
}

TEST(Retention, ReasonsHaveTheirNames) {
  EXPECT_STREQ(framewatch::deletion_reason_name(DeletionReason::Age), "age");
  EXPECT_STREQ(framewatch::deletion_reason_name(DeletionReason::Size), "size");
  EXPECT_STREQ(framewatch::deletion_reason_name(DeletionReason::FreeSpace), "free_space");
  EXPECT_STREQ(framewatch::deletion_reason_name(DeletionReason::FullDisk), "full_disk");
}

}  // namespace
