#include <gtest/gtest.h>

#include "event_json.h"
#include "events.h"

using namespace tracksift;

namespace {

// A square region (100,100)-(200,200) tested at the bottom middle of a box,
// and a vertical line at x = 250 drawn bottom to top (its left side is the
// picture's left), counting left-to-right crossings of the box centre.
PixelRules test_rules(Crossing direction = Crossing::LeftToRight) {
  PixelRules rules;
  rules.width = 320;
  rules.height = 240;
  rules.regions.push_back(
      {"square",
       static_cast<int32_t>(Anchor::Bottom),
       {100, 100, 200, 100, 200, 100, 200, 200, 200, 200, 100, 200, 100, 200, 100, 100}});
  rules.lines.push_back({"gate", static_cast<int32_t>(Anchor::Center),
                         static_cast<int32_t>(direction), 250, 200, 250, 0});
  return rules;
}

// The tracker's settings for the replays: a lost track is dropped after
// four frames unseen, moved or not, at 100 ms a frame.
TrackerSettings short_memory() {
  TrackerSettings settings;
  settings.memory_ms = 400;
  return settings;
}

struct Replay {
  Tracker tracker{short_memory()};
  EventLogic logic;
  std::vector<Event> events;
  int64_t frame = 0;

  explicit Replay(PixelRules rules) : logic(std::move(rules)) {}

  void step(const std::vector<Box> &boxes) {
    std::vector<Detection> detections;
    for (const Box &b : boxes) detections.push_back({b, b.width() * b.height()});
    TrackerUpdate u = tracker.update(detections);
    for (Event &e : logic.update(frame, 1000 + 100 * frame, u, tracker.tracks()))
      events.push_back(e);
    ++frame;
  }
  void idle(int n) {
    for (int i = 0; i < n; ++i) step({});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Event &e : events)
      out.push_back(std::string(event_name(e.kind)) + "@" + std::to_string(e.frame));
    return out;
  }
};

// A 20 x 40 box whose bottom is at y 160 and whose left edge is at x.
Box walker(int32_t x) { return {x, 120, x + 20, 160}; }

}  // namespace

TEST(EventLogic, WalkThroughRegionAndAcrossLine) {
  Replay run(test_rules());
  // Bottom-middle x = left + 9: outside until left 100 (x 109), inside to left
  // 190 (x 199), out at left 200; centre x crosses 250 between left 240 and 250.
  for (int32_t x = 60; x <= 300; x += 10) run.step({walker(x)});
  run.idle(6);
  // The track counts once it has travelled (its fourth picture). The anchor
  // is inside from left 100 (picture 4) and outside from left 200 (picture
  // 14); the region's inertia takes three pictures in a row, so the entry is
  // raised at picture 6 and the exit at 16. The centre is past the gate from
  // picture 19 and settled there a picture later.
  EXPECT_EQ(run.names(),
            (std::vector<std::string>{"motion_started@3", "object_entered@6", "object_left@16",
                                      "line_crossed@20", "motion_ended@29"}));
  const Event &crossed = run.events[3];
  EXPECT_EQ(crossed.rule, "gate");
  EXPECT_EQ(crossed.direction, Crossing::LeftToRight);
  EXPECT_EQ(crossed.time_ms, 1000 + 100 * 20);
  EXPECT_EQ(crossed.box, walker(260));
  EXPECT_EQ(run.events[1].rule, "square");
  EXPECT_EQ(run.events[1].box, walker(120));
  for (const Event &e : run.events) EXPECT_EQ(e.track, run.events[0].track);
}

// A box whose anchor flaps across the region's border raises nothing until
// it has been inside for the region's inertia (three pictures): then one
// entry, and no exit while it stays.
TEST(EventLogic, FlappingAtARegionBorderRaisesOneEntry) {
  Replay run(test_rules());
  for (int32_t x = 20; x <= 80; x += 10) run.step({walker(x)});
  for (int i = 0; i < 9; ++i) run.step({walker(i % 2 ? 96 : 86)});  // anchor x 105 / 95
  EXPECT_EQ(run.names(), std::vector<std::string>{"motion_started@3"});
  for (int32_t x : {96, 98, 100, 102}) run.step({walker(x)});  // inside from picture 16
  EXPECT_EQ(run.names(), (std::vector<std::string>{"motion_started@3", "object_entered@18"}));
}

// A crossing made before the track counted (it had not travelled far enough
// yet) is raised as soon as it counts, with the box it has then.
TEST(EventLogic, CrossingBeforeTheTrackCountsIsRaisedWhenItCounts) {
  Replay run(test_rules());
  // The centre (left + 9) is past the gate from picture 2, settled there at 3.
  for (int32_t x = 225; x <= 285; x += 10) run.step({walker(x)});
  ASSERT_EQ(run.names(), (std::vector<std::string>{"motion_started@3", "line_crossed@3"}));
  EXPECT_EQ(run.events[1].direction, Crossing::LeftToRight);
  EXPECT_EQ(run.events[1].box, walker(255));
}

TEST(EventLogic, CrossingAgainstTheCountedDirectionIsIgnored) {
  Replay run(test_rules(Crossing::LeftToRight));
  for (int32_t x = 300; x >= 210; x -= 10) run.step({walker(x)});
  for (const Event &e : run.events) EXPECT_NE(e.kind, EventKind::LineCrossed);

  Replay both(test_rules(Crossing::Both));
  for (int32_t x = 300; x >= 210; x -= 10) both.step({walker(x)});
  ASSERT_EQ(both.events.size(), 2u);
  EXPECT_EQ(both.events[1].kind, EventKind::LineCrossed);
  EXPECT_EQ(both.events[1].direction, Crossing::RightToLeft);
}

TEST(EventLogic, BlipSeenOnceRaisesNothing) {
  Replay run(test_rules(Crossing::Both));
  run.step({walker(150)});
  run.idle(8);
  run.step({walker(240)});
  run.step({Box{20, 200, 40, 230}});  // too far from the blip before: a new track
  run.idle(8);
  EXPECT_TRUE(run.events.empty()) << run.names().size();
}

TEST(EventLogic, ObjectLostInsideARegionLeavesIt) {
  Replay run(test_rules());
  // Walks inside the square only: it counts once it has travelled (picture
  // 3), when the inertia has settled it inside (pictures 1 to 3), and is
  // lost inside it after four pictures unseen.
  for (int i = 0; i < 5; ++i) run.step({walker(130 + 4 * i)});
  run.idle(5);
  ASSERT_EQ(run.names(), (std::vector<std::string>{"motion_started@3", "object_entered@3",
                                                   "object_left@9", "motion_ended@9"}));
  EXPECT_EQ(run.events[2].box, walker(146));
}

TEST(EventLogic, MotionSpansOverlappingObjects) {
  Replay run(test_rules());
  for (int i = 0; i < 4; ++i) run.step({walker(20 + 4 * i)});
  // A second object walks down from picture 4 to 11.
  auto second = [](int i) { return Box{20, 4 * i - 6, 40, 4 * i + 34}; };
  for (int i = 4; i < 8; ++i) run.step({walker(20 + 4 * i), second(i)});
  for (int i = 8; i < 12; ++i) run.step({second(i)});
  run.idle(6);
  ASSERT_EQ(run.names(), (std::vector<std::string>{"motion_started@3", "motion_ended@16"}));
  EXPECT_NE(run.events[0].track, run.events[1].track);  // ended by the second object
}

TEST(EventLogic, EventLineHasStableFields) {
  Event e;
  e.kind = EventKind::LineCrossed;
  e.time_ms = 1765870000123;
  e.frame = 42;
  e.track = 3;
  e.box = {10, 20, 30, 60};
  e.rule = "gate";
  e.direction = Crossing::LeftToRight;
  EventPlace place;
  place.segment = "/rec/cam_1765869999-5.mp4";
  EXPECT_EQ(event_to_json(e, place),
            "{\"event\":\"line_crossed\",\"time_ms\":1765870000123,\"frame\":42,\"track\":3,"
            "\"box\":[10,20,30,60],\"line\":\"gate\",\"direction\":\"left-to-right\","
            "\"segment\":\"/rec/cam_1765869999-5.mp4\",\"snapshot\":null}");
  e.kind = EventKind::ObjectEntered;
  e.rule = "door";
  place.segment.clear();
  place.snapshot = "snap/000042-object_entered.png";
  EXPECT_EQ(event_to_json(e, place),
            "{\"event\":\"object_entered\",\"time_ms\":1765870000123,\"frame\":42,\"track\":3,"
            "\"box\":[10,20,30,60],\"region\":\"door\",\"segment\":null,"
            "\"snapshot\":\"snap/000042-object_entered.png\"}");
  e.kind = EventKind::MotionStarted;
  EXPECT_EQ(event_to_json(e, place).find("region"), std::string::npos);
}

// A person found as two overlapping tracks from the start, walking into the
// square: the two join before they count, and one track enters once and
// leaves once, when it is lost; the piece that joined raises nothing.
TEST(EventLogic, APieceThatJoinsItsTrackLeavesNothing) {
  Replay run(test_rules());
  for (int i = 0; i < 8; ++i) {
    const Box whole = walker(130 + 4 * i);
    run.step({{whole.left, whole.top, whole.right, whole.top + 26},
              {whole.left + 1, whole.top + 12, whole.right, whole.bottom}});
  }
  run.idle(5);
  ASSERT_EQ(run.names(), (std::vector<std::string>{"motion_started@3", "object_entered@3",
                                                   "object_left@12", "motion_ended@12"}));
  for (const Event &e : run.events) EXPECT_EQ(e.track, run.events[0].track);
}
