// The C interface as an outside host uses it: what creation refuses and says,
// and a person walking across a region and a line, read back as records and
// as JSON lines.
#include <gtest/gtest.h>

#include <tracksift.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr int32_t kWidth = 120, kHeight = 90;

// A door region on the left half and a gate line down the middle, counted
// left to right.
constexpr char kRules[] = R"({
  "min_area": 0.005,
  "regions": [{"name": "door", "points": [[0, 0], [0.5, 0], [0.5, 1], [0, 1]]}],
  "lines": [{"name": "gate", "from": [0.5, 1], "to": [0.5, 0], "direction": "left-to-right"}]
})";

struct Freed {
  void operator()(TrackSift *analysis) const { tracksift_free(&analysis); }
};
using Analysis = std::unique_ptr<TrackSift, Freed>;

std::string take_text(char *text) {
  std::string copy = text ? text : "(null)";
  tracksift_free_text(text);
  return copy;
}

// A textured floor with a dark figure whose left edge is at `left` (none when negative).
std::vector<uint8_t> picture(int32_t left) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool figure = left >= 0 && x >= left && x < left + 10 && y >= 30 && y < 70;
      const int32_t grain = (x * 7 + y * 13) % 11;
      uint8_t *p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = figure ? 40 : static_cast<uint8_t>(150 + grain);
      p[1] = figure ? 50 : static_cast<uint8_t>(145 + grain);
      p[2] = figure ? 160 : static_cast<uint8_t>(135 + grain);
    }
  return rgb;
}

struct CreationCase {
  int32_t width, height;
  const char *rules;
  const char *message;  // the start of the error
};

TEST(Interface, CreationRefusesWithAMessageAndLeavesNothing) {
  const CreationCase cases[] = {
      {0, 90, nullptr, "the picture size 0x90 is out of range"},
      {120, 20000, nullptr, "the picture size 120x20000 is out of range"},
      {120, 90, "{\"regions\": [}", "door.json: line 1, column 14: invalid JSON"},
      {120, 90, "{\"zones\": []}", "door.json: top level: unknown key \"zones\""},
      {2, 2, R"({"lines": [{"name": "l", "from": [0.1, 0.1], "to": [0.2, 0.1]}]})",
       "door.json: lines[0] \"l\": the line is shorter than one pixel at 2x2"},
  };
  for (const CreationCase &c : cases) {
    char *error = nullptr;
    TrackSift *analysis = tracksift_create(c.width, c.height, c.rules, "door.json", &error);
    EXPECT_EQ(analysis, nullptr) << c.message;
    EXPECT_EQ(take_text(error).rfind(c.message, 0), 0u) << c.message;
  }
  char *error = nullptr;
  EXPECT_EQ(tracksift_create_from_file(kWidth, kHeight, "/nonexistent/rules.json", &error),
            nullptr);
  EXPECT_EQ(take_text(error), "/nonexistent/rules.json: cannot be read");
  // Without a place for the message, the refusal is the same.
  EXPECT_EQ(tracksift_create(0, 0, nullptr, nullptr, nullptr), nullptr);
}

TEST(Interface, NullArgumentsAreRefused) {
  Analysis analysis(tracksift_create(kWidth, kHeight, nullptr, nullptr, nullptr));
  ASSERT_NE(analysis, nullptr);
  EXPECT_EQ(tracksift_feed(nullptr, picture(-1).data(), 0, 0), -1);
  EXPECT_EQ(tracksift_feed(analysis.get(), nullptr, 0, 0), -1);
  int32_t count = 5;
  EXPECT_EQ(tracksift_events(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tracksift_objects_json(analysis.get(), nullptr), nullptr);  // nothing fed yet
  EXPECT_EQ(tracksift_event_json(analysis.get(), 0, nullptr), nullptr);
  EXPECT_STREQ(tracksift_event_name(TRACKSIFT_LINE_CROSSED), "line_crossed");
  EXPECT_STREQ(tracksift_event_name(99), "unknown");
  tracksift_free(nullptr);
}

TEST(Interface, AWalkAcrossTheGateRaisesItsEventsAsRecordsAndLines) {
  char *error = nullptr;
  Analysis analysis(tracksift_create(kWidth, kHeight, kRules, "walk", &error));
  ASSERT_NE(analysis, nullptr) << take_text(error);
  std::vector<nlohmann::json> lines;
  std::vector<std::string> kinds;
  int32_t most_objects = 0;
  for (int32_t frame = 0; frame < 60; ++frame) {
    // The floor alone first, then the figure walking right 3 px a picture.
    const int32_t left = frame < 10 ? -1 : 5 + 3 * (frame - 10);
    const std::vector<uint8_t> rgb = picture(left < kWidth - 10 ? left : -1);
    const int32_t raised = tracksift_feed(analysis.get(), rgb.data(), frame, 1000 + 100 * frame);
    ASSERT_GE(raised, 0);
    int32_t count = 0;
    const TrackSiftEvent *events = tracksift_events(analysis.get(), &count);
    ASSERT_EQ(count, raised);
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(events[i].frame, frame);
      EXPECT_EQ(events[i].time_ms, 1000 + 100 * frame);
      kinds.push_back(std::string(tracksift_event_name(events[i].kind)) + ":" + events[i].rule);
      const TrackSiftPlace place{-1, 100 * frame, "yard", nullptr, "shot.png"};
      lines.push_back(
          nlohmann::json::parse(take_text(tracksift_event_json(analysis.get(), i, &place))));
      const nlohmann::json &line = lines.back();
      EXPECT_EQ(line["event"], tracksift_event_name(events[i].kind));
      EXPECT_EQ(line["camera"], "yard");
      EXPECT_TRUE(line["time_ms"].is_null());
      EXPECT_EQ(line["media_ms"], 100 * frame);
      EXPECT_EQ(line["track"], events[i].track);
      EXPECT_EQ(line["box"], (std::vector<int32_t>{events[i].box.left, events[i].box.top,
                                                   events[i].box.right, events[i].box.bottom}));
      EXPECT_TRUE(line["segment"].is_null());
      EXPECT_EQ(line["snapshot"], "shot.png");
    }
    int32_t objects = 0;
    tracksift_objects(analysis.get(), &objects);
    most_objects = std::max(most_objects, objects);
    const nlohmann::json row =
        nlohmann::json::parse(take_text(tracksift_objects_json(analysis.get(), nullptr)));
    EXPECT_EQ(row["frame"], frame);
    EXPECT_EQ(row["time_ms"], 1000 + 100 * frame);
    EXPECT_EQ(row["objects"].size(), static_cast<size_t>(objects));
  }
  // The centre lands on the gate (x = 60): that counts as crossing it, while
  // the door, whose edge it is, is left only a picture later.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"motion_started:", "object_entered:door", "line_crossed:gate",
                                      "object_left:door", "motion_ended:"}));
  EXPECT_EQ(lines[2]["line"], "gate");
  EXPECT_EQ(lines[2]["direction"], "left-to-right");
  EXPECT_EQ(most_objects, 1);
}

// The same walk under a mask that covers the figure's band raises nothing
// and shows no object; a mask elsewhere changes nothing.
TEST(Interface, MotionInsideAMaskIsIgnored) {
  const std::string door_and_gate = std::string(kRules).substr(0, std::string(kRules).rfind('}'));
  struct MaskCase {
    const char *points;
    bool covers_the_walk;  // the figure's rows are 30 to 69 of 90
  };
  for (const MaskCase &c : {MaskCase{"[[0, 0.2], [1, 0.2], [1, 0.9], [0, 0.9]]", true},
                            MaskCase{"[[0, 0.9], [1, 0.9], [1, 1], [0, 1]]", false}}) {
    const std::string rules = door_and_gate + ", \"masks\": [{\"points\": " + c.points + "}]}";
    char *error = nullptr;
    Analysis analysis(tracksift_create(kWidth, kHeight, rules.c_str(), "masked", &error));
    ASSERT_NE(analysis, nullptr) << take_text(error);
    int32_t events = 0, most_objects = 0;
    for (int32_t frame = 0; frame < 45; ++frame) {
      const int32_t left = frame < 10 ? -1 : 5 + 3 * (frame - 10);
      const std::vector<uint8_t> rgb = picture(left);
      const int32_t raised = tracksift_feed(analysis.get(), rgb.data(), frame, 1000 + 100 * frame);
      ASSERT_GE(raised, 0);
      events += raised;
      int32_t objects = 0;
      tracksift_objects(analysis.get(), &objects);
      most_objects = std::max(most_objects, objects);
    }
    EXPECT_EQ(events == 0, c.covers_the_walk) << c.points;
    EXPECT_EQ(most_objects, c.covers_the_walk ? 0 : 1) << c.points;
  }
}

}  // namespace
