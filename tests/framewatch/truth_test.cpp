/*
 * Checks score_events, which matches reported events against a list of truth events within a frame
 * tolerance and counts those found, missed and false, with a note for each outcome. The report
 * helper builds reports, and one fixed three-event truth list feeds both cases.
 */
#include <gtest/gtest.h>

#include "demo/truth.h"

using namespace framewatch;

namespace {

// Only kind, rule, direction and scene frame are set. The default direction Both matches the two
// bench entries of the truth list.
ReportedEvent report(EventKind kind, const char *rule, int32_t scene_frame,
                     Crossing direction = Crossing::Both) {
  ReportedEvent r;
  r.event.kind = kind;
  r.event.rule = rule;
  r.event.direction = direction;
  r.scene_frame = scene_frame;
  return r;
}

const std::vector<TruthEvent> kTruth = {
    {EventKind::ObjectEntered, 20, "bench", Crossing::Both, "A"},
    {EventKind::ObjectLeft, 60, "bench", Crossing::Both, "A"},
    {EventKind::LineCrossed, 70, "gate", Crossing::LeftToRight, "B"},
};

}  // namespace

// With tolerance 3, entered at 22 and left at 58 are each 2 frames off and match. The test expects
// the MotionStarted report, which no truth entry names, not to count as false.
TEST(Truth, AllFoundWithinTolerance) {
  TruthScore s = score_events(
      kTruth,
      {report(EventKind::MotionStarted, "", 10), report(EventKind::ObjectEntered, "bench", 22),
       report(EventKind::ObjectLeft, "bench", 58),
       report(EventKind::LineCrossed, "gate", 70, Crossing::LeftToRight)},
      3);
  EXPECT_EQ(s.truth, 3);
  EXPECT_EQ(s.found, 3);
  EXPECT_EQ(s.missed, 0);
  EXPECT_EQ(s.falses, 0);
}

// Traced with tolerance 3: entered at 20 matches A, and the second entered at 21 is false. Left at
// 64 is 4 frames late, so it is missed and false. The gate crossing goes the wrong way, so it is
// also missed and false. That gives 1 found, 2 missed and 3 false, and so 1+2+3 = 6 notes.
TEST(Truth, WrongDirectionLateAndDuplicateReports) {
  TruthScore s = score_events(kTruth,
                              {report(EventKind::ObjectEntered, "bench", 20),
                               report(EventKind::ObjectEntered, "bench", 21),  // duplicate
                               report(EventKind::ObjectLeft, "bench", 64),     // too late
                               report(EventKind::LineCrossed, "gate", 70, Crossing::RightToLeft)},
                              3);
  EXPECT_EQ(s.found, 1);
  EXPECT_EQ(s.missed, 2);
  EXPECT_EQ(s.falses, 3);
  EXPECT_EQ(s.notes.size(), 6u);
  EXPECT_EQ(s.notes[2], "missed: B line_crossed gate left-to-right at scene frame 70");
}
