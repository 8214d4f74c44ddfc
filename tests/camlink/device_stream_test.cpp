// framepipe's "device:" sources end to end on the simulated camera server:
// listing, resolving names, delivering and recording frames, and closing.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camlink_testing.h"
#include "framepipe.h"
#include "internal.h"
#include "test_support.h"

namespace {

// Names the simulated server lists for cameras 0 and 1. The lookup and stream tests build their
// "device:" sources from them.
constexpr const char *kCameraOne = "Simulated Camera One";
constexpr const char *kCameraTwo = "Simulated Camera Two";

// The simulated camera's frame counter, read from the 16-cell stripe across
// the top eighth of a delivered RGB picture (bright cell = 1, MSB first).
uint32_t frame_counter(const FrameData &frame) {
  // The row sampled is height/16, the middle of the stripe's top-eighth band. For 240 rows that is
  // row 15.
  const int32_t row = frame.height / 16;
  uint32_t counter = 0;
  for (int bit = 0; bit < 16; ++bit) {
    // This is the centre of cell `bit` when the width is split into 16 cells. For a width of 320,
    // bit 0 samples x = 10 and bit 15 samples x = 310.
    const int32_t x = (2 * bit + 1) * frame.width / 32;
    // Each pixel is 3 bytes and the red byte comes first. A red value above 128 counts as a 1 bit,
    // and bits are shifted in most significant first.
    const uint8_t red = frame.picture[(static_cast<size_t>(row) * frame.width + x) * 3];
    counter = (counter << 1) | (red > 128 ? 1u : 0u);
  }
  return counter;
}

// Prints one CSV line such as "video,320,240,6" for the first video stream. -count_frames makes
// ffprobe decode the file to fill nb_read_frames. The path is single-quoted so the shell keeps it
// as one argument.
std::string run_ffprobe(const std::string &path) {
  const std::string command = std::string(FFPROBE_EXE) +
                              " -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=codec_type,width,height,nb_read_frames -of csv=p=0 '" +
                              path + "'";
  return command_output(command);
}

class DeviceStreamTest : public ::testing::Test {
 protected:
  // Set once for the suite, so every stream the tests open starts the simulated server at
  // CAMGRABD_SIM_PATH.
  static void SetUpTestSuite() { clkSetServerPath(CAMGRABD_SIM_PATH); }

  void SetUp() override {
    // Clearing here means logged() and message_count() see only this test's messages.
    clear_messages();
    directory_ = make_temporary_directory("camlink-device-test");
  }

  void TearDown() override {
    // Every stream must have ended its server child and removed camlink's private directories by
    // the time the test finishes.
    EXPECT_TRUE(child_processes().empty()) << "a camera server outlived its stream";
    EXPECT_TRUE(leftover_private_directories().empty());
    // Only files named by delivered frames are removed. rmdir succeeds only if nothing else was
    // left in the directory.
    for (const std::string &file : files_) unlink(file.c_str());
    rmdir(directory_.c_str());
  }

  // Takes `count` frames (waiting up to 20 s), keeping what the test checks.
  void take_frames(StreamData *stream, int count) {
    // `count` is compared with counters_.size(), so it is the total number of frames kept in this
    // test, not a number per call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (static_cast<int>(counters_.size()) < count &&
           std::chrono::steady_clock::now() < deadline) {
      // The timeout is 0, so this polls; a null return means no frame is ready yet, and the loop
      // sleeps 30 ms before asking again.
      FrameData *frame = get_new_frame(stream, 0);
      if (frame == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        continue;
      }
      // A frame with no picture means the stream ended. The fatal assertion returns from this
      // helper only.
      ASSERT_NE(frame->picture, nullptr) << "the camera stream ended";
      EXPECT_EQ(frame->width, 320);
      EXPECT_EQ(frame->height, 240);
      counters_.push_back(frame_counter(*frame));
      timestamps_.push_back(frame->timestamp);
      // A file name is recorded only when it differs from the last one. files_ therefore holds
      // each recorded file once, in the order its frames arrived.
      if (frame->file_name != nullptr && (files_.empty() || files_.back() != frame->file_name))
        files_.push_back(frame->file_name);
      free_frame_data(&frame);
    }
    // Reached when the 20 s deadline passes with fewer than `count` frames.
    ASSERT_EQ(static_cast<int>(counters_.size()), count);
  }

  std::string directory_;
  std::vector<uint32_t> counters_;
  std::vector<int64_t> timestamps_;
  std::vector<std::string> files_;
};

TEST_F(DeviceStreamTest, ListsTheSimulatedCameras) {
  // Index 2 is past the two listed cameras and yields null. The pointer comparison with
  // clkGetDeviceName(0) checks that the same string is handed out, not a copy.
  ASSERT_EQ(get_local_camera_count(), 2);
  EXPECT_STREQ(get_local_camera_name(0), kCameraOne);
  EXPECT_STREQ(get_local_camera_name(1), kCameraTwo);
  EXPECT_EQ(get_local_camera_name(0), clkGetDeviceName(0));
  EXPECT_EQ(get_local_camera_name(2), nullptr);
}

TEST_F(DeviceStreamTest, ResolvesNamesAgainstTheServersList) {
  // Per these expectations, numbers 0, 1 and 5 all land on the camera with the given name whatever
  // its index. 1000 finds the only "Two" and 1001 finds none.
  EXPECT_EQ(find_local_camera("device:1:Simulated Camera Two", record_message), 1);
  EXPECT_EQ(find_local_camera("device:0:Simulated Camera Two", record_message), 1);
  EXPECT_EQ(find_local_camera("device:5:Simulated Camera One", record_message), 0);
  EXPECT_EQ(find_local_camera("device:1000:Simulated Camera Two", record_message), 1);
  // Successful lookups log nothing; only the failures below add messages.
  EXPECT_EQ(message_count(), 0u);
  EXPECT_EQ(find_local_camera("device:1001:Simulated Camera Two", record_message), -1);
  EXPECT_TRUE(logged_exactly("Failed to find device: Simulated Camera Two"));
  // A source with no name part fails, and the message ends with an empty name.
  EXPECT_EQ(find_local_camera("device:0", record_message), -1);
  EXPECT_TRUE(logged_exactly("Failed to find device: "));
}

TEST_F(DeviceStreamTest, CameraStreamDeliversRecordsAndEndsItsServer) {
  // The 1 after the prefix makes this stream record. NthCameraOfANameStreams passes 0 and sees no
  // files.
  const std::string prefix = directory_ + "/cam_";
  StreamData *stream =
      open_stream("device:0:Simulated Camera One", 320, 240, prefix.c_str(), 1, record_message);
  ASSERT_NE(stream, nullptr);
  // Opening a stream starts exactly one server child.
  EXPECT_EQ(child_processes().size(), 1u);
  take_frames(stream, 6);
  // The first five camera pictures are never delivered; counters start at 1.
  EXPECT_GE(counters_.front(), 6u);
  // Counters and timestamps must both strictly increase: frames arrive in order with none
  // repeated.
  for (size_t i = 1; i < counters_.size(); ++i) {
    EXPECT_GT(counters_[i], counters_[i - 1]);
    EXPECT_GT(timestamps_[i], timestamps_[i - 1]);
  }
  // Freeing the stream ends its server, leaves no child behind and nulls the caller's pointer.
  free_stream_data(&stream);
  EXPECT_EQ(stream, nullptr);
  EXPECT_TRUE(child_processes().empty());

  // All six frames went to one file. ffprobe must then find one 320x240 video stream of exactly 6
  // frames, so every delivered frame was recorded.
  ASSERT_EQ(files_.size(), 1u);
  const std::string probe = run_ffprobe(files_[0]);
  int width = 0, height = 0, frames = 0;
  char type[16] = {};
  // The %15 width keeps the field within type[16] together with its terminator.
  ASSERT_EQ(sscanf(probe.c_str(), "%15[^,],%d,%d,%d", type, &width, &height, &frames), 4) << probe;
  EXPECT_STREQ(type, "video");
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  EXPECT_EQ(frames, 6);
}

TEST_F(DeviceStreamTest, NthCameraOfANameStreams) {
  StreamData *stream = open_stream("device:1000:Simulated Camera Two", 320, 240,
                                   (directory_ + "/two_").c_str(), 0, record_message);
  ASSERT_NE(stream, nullptr);
  take_frames(stream, 2);
  EXPECT_TRUE(files_.empty());  // not recording
  free_stream_data(&stream);
  EXPECT_TRUE(child_processes().empty());
}

TEST_F(DeviceStreamTest, StreamsThatCannotOpenLeaveNoServer) {
  struct Case {
    const char *source;
    int32_t width, height;
    const char *message;
  };
  // Every case must fail to open. The oversized case also shows the started server is gone
  // afterwards.
  const Case cases[] = {
      {"device:1001:Simulated Camera Two", 320, 240, "Failed to find device: Simulated Camera Two"},
      {"device:0:No Such Camera", 320, 240, "Failed to find device: No Such Camera"},
      // Larger than the server accepts: the server is started, then ended.
      {"device:0:Simulated Camera One", 1600, 1200, "Couldn't set up camera 0 at 1600x1200"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    // Cleared per case so logged() only matches the message of this source.
    clear_messages();
    EXPECT_EQ(
        open_stream(c.source, c.width, c.height, (directory_ + "/x_").c_str(), 0, record_message),
        nullptr);
    EXPECT_TRUE(logged(c.message));
    EXPECT_TRUE(child_processes().empty());
  }
}

}  // namespace
