// Command-line times and the query commands' lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "storage/listing.h"
#include "storage/wall_time.h"

namespace {

// Every accepted instant below is 1700000000000 ms, which is 2023-11-14T22:13:20Z. Text without an
// offset is read as local time, so 23:13:20 local in this zone gives that same number.
// "2023-11-15" alone is local midnight, which is 23:00Z and 2800 s later: 1700002800000.
TEST(WallTime, ReadsMillisecondsAndIsoTimes) {
  // Local time in a zone one hour east of UTC, without summer time.
  const char *saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  // POSIX TZ offsets count west of UTC, so "-1" puts local time one hour ahead of UTC.
  setenv("TZ", "XXX-1", 1);
  tzset();
  struct TimeCase {
    const char *text;
    bool ok;
    int64_t ms;
  };
  const TimeCase cases[] = {
      {"1700000000123", true, 1700000000123},
      {"2023-11-14T22:13:20Z", true, 1700000000000},
      {"2023-11-14T23:13:20+01:00", true, 1700000000000},
      {"2023-11-14T21:13:20-0100", true, 1700000000000},
      {"2023-11-14T23:13:20", true, 1700000000000},  // local: UTC+1
      {"2023-11-14 23:13:20.250", true, 1700000000250},
      {"2023-11-14T23:13", true, 1699999980000},
      {"2023-11-15", true, 1700002800000},
      {"2023-13-14T23:13", false, 0},
      {"2023-11-14T23", false, 0},
      {"2023-11-14T23:13:20+25:00", false, 0},
      {"2023-11-14T23:13:20 junk", false, 0},
      {"yesterday", false, 0},
      {"", false, 0},
  };
  for (const TimeCase &c : cases) {
    // The sentinel shows that a failed parse leaves the output untouched.
    int64_t ms = -7;
    std::string error;
    EXPECT_EQ(framewatch::parse_wall_time(c.text, &ms, &error), c.ok) << c.text;
    EXPECT_EQ(ms, c.ok ? c.ms : -7) << c.text;
    if (!c.ok) {
      EXPECT_NE(error.find("is not a time"), std::string::npos) << c.text;
    }
  }
  // TZ is put back, or removed if it was unset, and tzset rereads it so later tests see the
  // original zone.
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Listing, EventsAsPrintedWithTheirCameraAndSegmentsWithAbsolutePaths) {
  framewatch::EventRow event;
  event.id = 7;
  event.camera = "door";
  event.kind = "motion_started";
  event.line = R"({"event":"motion_started","time_ms":5,"frame":2,"snapshot":null})";
  // The stored line is kept in its own order, with id put first and camera placed right after the
  // event key.
  EXPECT_EQ(framewatch::event_listing(event),
            R"({"id":7,"event":"motion_started","camera":"door","time_ms":5,"frame":2,)"
            R"("snapshot":null})");

  framewatch::SegmentRow segment;
  segment.id = 3;
  segment.camera = "door";
  segment.path = "/rec/door_1-0.mp4";
  segment.start_ms = 1000;
  segment.bytes = 10;
  segment.frames = 2;
  segment.events = 1;
  const auto line = nlohmann::json::parse(framewatch::segment_listing(segment));
  EXPECT_EQ(line["path"], "/rec/door_1-0.mp4");
  // The row sets no end time, and the listing writes end_ms as null.
  EXPECT_TRUE(line["end_ms"].is_null());
  EXPECT_EQ(line["start_ms"], 1000);
  EXPECT_EQ(line["events"], 1);
  EXPECT_EQ(line["open"], false);
}

}  // namespace
