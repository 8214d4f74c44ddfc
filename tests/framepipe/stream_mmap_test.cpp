// The shared frame file: preparation, header and pixels, the 300 ms rule,
// large frames, closing, and a reader in another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "stream_internal.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using namespace std::chrono_literals;

// The file is a 24-byte text header followed by mmap_width × mmap_height pixels of 3 bytes each,
// so 320x240 gives 230400 + 24 = 230424 bytes.
size_t file_size_for(const StreamData *stream) {
  return static_cast<size_t>(stream->mmap_width) * stream->mmap_height * 3 + 24;
}

// Returns null without waiting if the open fails; otherwise it waits up to 20 s for the read
// thread to end, so later calls take only frames already held in the ring.
StreamData *open_drained(const std::string &clip, int32_t width, int32_t height) {
  StreamData *stream = open_stream(clip.c_str(), width, height, "", 0, capture_log);
  if (stream) wait_for([&] { return load_flag(&stream->thread_running) == 0; }, 20s);
  return stream;
}

// Held frames 100 ms apart, as a host polling every 100 ms would take them.
void space_held_frames(StreamData *stream, int64_t step_ms) {
  // Walks the held frames in ring order from ring_head, wrapping modulo FRAMEPIPE_RING_SLOTS; with
  // step 100 the fourth frame gets 1600000000300 ms, sec 1600000000 and usec 300000.
  for (int i = 0; i < stream->ring_count; ++i) {
    RingSlot &slot = stream->ring[(stream->ring_head + i) % FRAMEPIPE_RING_SLOTS];
    slot.time_ms = int64_t{1600000000000} + i * step_ms;
    slot.sec = static_cast<int32_t>(slot.time_ms / 1000);
    slot.usec = static_cast<int32_t>(slot.time_ms % 1000) * 1000;
  }
}

// The widths add up to 1 + 4 + 4 + 7 + 7 + 1 = 24 bytes for a one-digit counter, e.g. "0 320 240
// 9.95  25.00\n".
std::string expected_header(const StreamData *stream, int counter, int width, int height) {
  char text[64];
  snprintf(text, sizeof text, "%d%4d%4d%7.2f%7.2f\n", counter, width, height,
           static_cast<double>(stream->request_fps), static_cast<double>(stream->source_fps));
  return text;
}

class StreamMmap : public ::testing::Test {
 protected:
  StepClock clock_{1600000000000, 40000};
  TempDir dir_;
};

TEST_F(StreamMmap, OpenPreparesTheFile) {
  StreamData *stream = open_drained(small_clip(), 320, 240);
  ASSERT_NE(stream, nullptr);
  const size_t size = file_size_for(stream);
  EXPECT_EQ(size, 320u * 240 * 3 + 24);
  const std::string path = dir_.file("new");
  // A new file is sized to file_size_for and left all zero except byte 0.
  ASSERT_EQ(open_mmap(stream, path.c_str()), 1);
  std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(bytes[0], '\x01');
  EXPECT_EQ(bytes.find_first_not_of('\0', 1), std::string::npos);

  // A longer existing file keeps its bytes beyond the mapped size.
  const std::string longer = dir_.file("longer");
  // The file is 100 bytes longer than the mapping and filled with 0xab.
  std::ofstream(longer, std::ios::binary) << std::string(size + 100, '\xab');
  ASSERT_EQ(open_mmap(stream, longer.c_str()), 1);  // closes `new` first
  // Opening a second file closed the first, which is left all zero, byte 0 included.
  EXPECT_EQ(read_file(path).find_first_not_of('\0'), std::string::npos);
  bytes = read_file(longer);
  ASSERT_EQ(bytes.size(), size + 100);
  EXPECT_EQ(bytes[0], '\x01');
  // Only the mapped part is rewritten and the file is not truncated, so the first non-zero byte
  // after byte 0 is the 0xab tail at offset size.
  EXPECT_EQ(bytes.find_first_not_of('\0', 1), size);
  EXPECT_EQ(bytes.substr(size), std::string(100, '\xab'));

  // An unwritable path: 0, nothing open.
  EXPECT_EQ(open_mmap(stream, (dir_.path() + "/missing/dir/frames").c_str()), 0);
  // The failed call has also closed the longer file, so nothing stays mapped.
  EXPECT_EQ(stream->mmap_data, nullptr);
  EXPECT_EQ(stream->mmap_file, nullptr);
  EXPECT_EQ(open_mmap(stream, nullptr), 0);
  free_stream_data(&stream);
}

// A file that cannot be filled (here: a file-size limit standing for a full
// disk) fails the open; a file the call created is not left behind, and an
// existing one is kept.
TEST_F(StreamMmap, FileThatCannotBeFilledFailsAndIsNotLeftBehind) {
  const std::string created = dir_.file("created");
  const std::string existing = dir_.file("existing");
  std::ofstream(existing, std::ios::binary) << "kept";
  // The file-size limit is set in a child, so it never applies to the test process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Only the mapping size is set: 640*480*3 + 24 = 921624 bytes, far past the 4096-byte limit.
    StreamData stream{};
    stream.mmap_width = 640;
    stream.mmap_height = 480;
    // Short-circuit evaluation means the child reports success only if both opens return 0 and
    // neither leaves a mapping or a file handle behind.
    const bool both_failed = open_mmap(&stream, created.c_str()) == 0 &&
                             open_mmap(&stream, existing.c_str()) == 0 &&
                             stream.mmap_data == nullptr && stream.mmap_file == nullptr;
    // _exit leaves the child without running the atexit work it copied from the test process.
    _exit(both_failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The file the call created is gone; the one that existed before is kept.
  EXPECT_NE(access(created.c_str(), F_OK), 0);
  EXPECT_EQ(access(existing.c_str(), F_OK), 0);
}

TEST_F(StreamMmap, ProcessingSizePicturesAreAtLeast300MsApart) {
  StreamData *stream = open_drained(small_clip(), 320, 240);
  ASSERT_NE(stream, nullptr);
  space_held_frames(stream, 100);
  const std::string path = dir_.file("frames");
  ASSERT_EQ(open_mmap(stream, path.c_str()), 1);
  std::vector<int> published;
  for (int i = 0; i < 16; ++i) {
    // Each publish rewrites byte 0 with the counter, so a changed byte marks the calls that
    // published.
    const uint8_t before = stream->mmap_data[0];
    FrameData *frame = get_new_frame(stream, 1);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->picture, nullptr);
    if (stream->mmap_data[0] != before) {
      published.push_back(i);
      // The counter is the number of earlier publishes modulo 10.
      const int counter = static_cast<int>(published.size() - 1) % 10;
      EXPECT_EQ(std::string(reinterpret_cast<char *>(stream->mmap_data), 24),
                expected_header(stream, counter, 320, 240));
      EXPECT_EQ(stream->mmap_data[24], 0);  // the header's terminating zero
      // The pixels start at offset 24, where the header's zero covers the first pixel byte, so the
      // comparison starts one byte on and runs for 320*240*3 - 1 bytes.
      EXPECT_EQ(memcmp(stream->mmap_data + 25, frame->picture + 1, 320 * 240 * 3 - 1), 0);
      EXPECT_EQ(stream->last_publish_ms, stream->last_delivered_ms);
    }
    free_frame_data(&frame);
  }
  // 0, 400, 800 and 1200 ms: exactly 300 ms after the last one does not count.
  EXPECT_EQ(published, (std::vector<int>{0, 4, 8, 12}));
  // Closing zeroes the whole file, byte 0 included, and keeps its size.
  close_mmap(stream);
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.size(), file_size_for(stream));
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
  free_stream_data(&stream);
}

TEST_F(StreamMmap, LargeFramesAtProcessingSizeCycleTheCounter) {
  StreamData *stream = open_drained(small_clip(), 320, 240);
  ASSERT_NE(stream, nullptr);
  space_held_frames(stream, 100);
  ASSERT_EQ(open_mmap(stream, dir_.file("frames").c_str()), 1);
  // Each call now publishes, so after 16 calls the counter byte has run through the digits 0 to 9
  // and wrapped: "0123456789012345".
  enable_large_frames(stream, 1);
  std::string counters;
  for (int i = 0; i < 16; ++i) {
    FrameData *frame = get_new_frame(stream, 1);
    ASSERT_NE(frame, nullptr);
    counters.push_back(static_cast<char>(stream->mmap_data[0]));
    EXPECT_EQ(stream->last_publish_ms, stream->last_delivered_ms);
    free_frame_data(&frame);
  }
  EXPECT_EQ(counters, "0123456789012345");
  close_mmap(stream);
  free_stream_data(&stream);
}

TEST_F(StreamMmap, LargeFramesUseTheMmapSize) {
  // A 1280x720 source asked for at 640x480 gets a 640x360 mmap size and 320x180 processing
  // pictures, keeping the source's shape.
  StreamData *stream = open_drained(clip_1280x720(), 640, 480);
  ASSERT_NE(stream, nullptr);
  space_held_frames(stream, 100);
  const std::string path = dir_.file("large");
  ASSERT_EQ(open_mmap(stream, path.c_str()), 1);
  EXPECT_EQ(file_size_for(stream), 640u * 360 * 3 + 24);
  enable_large_frames(stream, 1);
  FrameData *frame = get_new_frame(stream, 1);
  ASSERT_NE(frame, nullptr);
  // Bytes 1 to 8 hold the width and height, each in 4 columns.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(stream->mmap_data) + 1, 8), " 640 360");
  EXPECT_EQ(stream->last_publish_ms, 0);  // large pictures leave the 300 ms rule alone
  // The large picture is the processing picture at twice the size.
  int64_t difference = 0;
  // Large pixel (2x, 2y) is compared with processing pixel (x, y); column 0 is skipped. The mean
  // absolute difference over the 180*319*3 = 172260 samples must stay below 24.
  for (int y = 0; y < 180; ++y)
    for (int x = 1; x < 320; ++x)
      for (int c = 0; c < 3; ++c)
        difference += std::abs(stream->mmap_data[24 + (2 * y * 640 + 2 * x) * 3 + c] -
                               frame->picture[(y * 320 + x) * 3 + c]);
  EXPECT_LT(difference / (180 * 319 * 3), 24);
  free_frame_data(&frame);

  enable_large_frames(stream, 0);
  // With large frames off, the file again holds the 320x180 processing picture.
  frame = get_new_frame(stream, 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(stream->mmap_data) + 1, 8), " 320 180");
  EXPECT_EQ(memcmp(stream->mmap_data + 25, frame->picture + 1, 320 * 180 * 3 - 1), 0);
  free_frame_data(&frame);
  close_mmap(stream);
  free_stream_data(&stream);
}

TEST_F(StreamMmap, HeaderFieldsKeepTheirWidths) {
  StreamData *stream = open_drained(small_clip(), 320, 240);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(open_mmap(stream, dir_.file("header").c_str()), 1);
  // A uniform picture with every byte 7 is published directly, without the ring.
  std::vector<uint8_t> proc(320 * 240 * 3, 7);
  stream->request_fps = 9.95f;
  stream->source_fps = 25.0f;
  // The two delivery times are 1000 ms apart, so the second call publishes too and its counter
  // reads 1.
  stream->last_delivered_ms = 1000;
  publish_frame(stream, stream->storage_copy, proc.data());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(stream->mmap_data), 25),
            std::string("0 320 240   9.95  25.00\n") + '\0');
  // A rate too wide for its field runs on over the pixels, never past the file.
  stream->request_fps = 123456789.0f;
  stream->last_delivered_ms = 2000;
  publish_frame(stream, stream->storage_copy, proc.data());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(stream->mmap_data), 30),
            std::string("1 320 240123456792.00  25.00\n") + '\0');
  close_mmap(stream);
  free_stream_data(&stream);
}

TEST(StreamMmapReader, AnotherProcessSeesPublishedFrames) {
  const std::string payload = read_file(mpegts_clip());
  StallingServer server(payload, payload.size() / 4, payload.size() / 8);
  TempDir dir;
  // The source is read at 160x120, while the reader is expected to report 320x240 frames.
  StreamData *stream = open_stream(server.url("tcp").c_str(), 160, 120, "", 0, capture_log);
  ASSERT_NE(stream, nullptr);
  const std::string path = dir.file("shared");
  ASSERT_EQ(open_mmap(stream, path.c_str()), 1);
  enable_large_frames(stream, 1);
  int fd = -1;
  const pid_t reader = spawn_program(
      {std::string(TEST_PROGRAM_DIR) + "/stream_mmap_reader", path, "5", "15000"}, &fd);
  ASSERT_GT(reader, 0);
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The stream is polled every 20 ms, so frames keep being published until the reader exits or 20
  // s pass.
  while (waitpid(reader, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    FrameData *frame = get_new_frame(stream, 1);
    free_frame_data(&frame);
    std::this_thread::sleep_for(20ms);
  }
  std::string report;
  // The reader's one-line report is read with a 1000 ms limit before its pipe is closed.
  read_line(fd, &report, 1000);
  close(fd);
  EXPECT_EQ(report, "ok 5 320 240");  // a 160x120 source is scaled up
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close_mmap(stream);
  free_stream_data(&stream);
}

}  // namespace
