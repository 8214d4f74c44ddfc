#include <gtest/gtest.h>

#include "cli/options.h"
#include "output/naming.h"

using namespace framewatch;

TEST(Naming, StreamNamesNeverCarryCredentials) {
  EXPECT_EQ(stream_name("rtsp://admin:secret@10.1.2.3:554/live/ch1?token=abc"),
            "10.1.2.3_554_live_ch1");
  EXPECT_EQ(stream_name("http://127.0.0.1:8080/scene.mjpg"), "127.0.0.1_8080_scene.mjpg");
  // The user information runs to the last '@', past a '/' or '@' a password
  // may hold; a path with an '@' loses what comes before it.
  EXPECT_EQ(stream_name("rtsp://admin:pa/ss@p@10.1.2.3/live"), "10.1.2.3_live");
  EXPECT_EQ(stream_name("rtsp://cam/stream@2"), "2");
  EXPECT_EQ(stream_name("/videos/front door.mp4"), "front_door");
  EXPECT_EQ(stream_name("device:0:USB Camera #2"), "USB_Camera_2");
  EXPECT_EQ(stream_name("device:0"), "stream");
  EXPECT_EQ(stream_name("///"), "stream");
}

TEST(Naming, SegmentStartFromItsName) {
  EXPECT_EQ(segment_start_ms("/data/cam2_1283781234-5123.mp4"), 1283781234005);
  EXPECT_EQ(segment_start_ms("rec/127.0.0.1_8080_x_1797406002-463055.mp4"), 1797406002463);
  EXPECT_EQ(segment_start_ms("clip.mp4"), -1);
  EXPECT_EQ(segment_start_ms("cam_12-34.avi"), -1);
  EXPECT_EQ(segment_start_ms("-34.mp4"), -1);
  EXPECT_EQ(base_name("/a/b/c.mp4"), "c.mp4");
}

TEST(Options, WatchDefaultsAndValues) {
  WatchOptions o;
  std::string error;
  ASSERT_TRUE(parse_watch_options({"cam.mp4"}, &o, &error)) << error;
  EXPECT_EQ(o.settings.camera.width, 640);
  EXPECT_EQ(o.settings.camera.height, 480);
  EXPECT_EQ(o.settings.camera.fps, 10);
  ASSERT_TRUE(parse_watch_options(
      {"--size", "320x240", "http://x/y", "--fps", "2.5", "--record", "r", "--rules", "f.json",
       "--publish", "p", "--large", "--snapshots", "s", "--duration", "30", "--quiet"},
      &o, &error))
      << error;
  EXPECT_EQ(o.settings.camera.source, "http://x/y");
  EXPECT_EQ(o.settings.camera.width, 320);
  EXPECT_EQ(o.settings.camera.fps, 2.5);
  EXPECT_EQ(o.settings.camera.record_dir, "r");
  EXPECT_TRUE(o.settings.camera.large);
  EXPECT_EQ(o.settings.duration_s, 30);
  EXPECT_TRUE(o.settings.quiet);
}

TEST(Options, Errors) {
  WatchOptions w;
  ClipOptions c;
  JoinOptions j;
  std::string error;
  EXPECT_FALSE(parse_watch_options({"a", "b"}, &w, &error));
  EXPECT_EQ(error, "unexpected argument \"b\"");
  // A source in the wrong place is quoted masked.
  EXPECT_FALSE(parse_watch_options({"a", "rtsp://u:Pw/Secret@h/x"}, &w, &error));
  EXPECT_EQ(error, "unexpected argument \"rtsp://xxxxxxxxxxx@x/x\"");
  EXPECT_FALSE(parse_watch_options({"a", "--fps", "rtsp://u:Pw/Secret@h"}, &w, &error));
  EXPECT_NE(error.find(", got \"rtsp://xxxxxxxxxxx@x\""), std::string::npos) << error;
  EXPECT_FALSE(parse_watch_options({"a", "--size", "10x10"}, &w, &error));
  EXPECT_FALSE(parse_watch_options({"a", "--record"}, &w, &error));
  EXPECT_EQ(error, "--record needs a value");
  EXPECT_FALSE(parse_watch_options({"a", "--duration", "nan"}, &w, &error));
  EXPECT_FALSE(parse_clip_options({"a", "b", "--from", "-1", "--to", "5"}, &c, &error));
  EXPECT_EQ(error, "--from: expected milliseconds from 0 to 2147483647, got \"-1\"");
  EXPECT_FALSE(parse_clip_options({"a", "--from", "1", "--to", "5"}, &c, &error));
  EXPECT_EQ(error, "clip needs INPUT and OUTPUT");
  EXPECT_FALSE(
      parse_join_options({"o", "a", "--gaps", "1,,2", "--from", "0", "--to", "1"}, &j, &error));
  ASSERT_TRUE(parse_join_options({"o", "a", "b", "--from", "7", "--to", "3"}, &j, &error)) << error;
  EXPECT_EQ(j.gaps_ms, (std::vector<int32_t>{0, 0}));  // --to is on the last file's timeline
  ASSERT_TRUE(parse_join_options({"o", "a", "b", "--gaps", "10,20", "--from", "0", "--to", "3"}, &j,
                                 &error));
  EXPECT_EQ(j.gaps_ms, (std::vector<int32_t>{10, 20}));
}
