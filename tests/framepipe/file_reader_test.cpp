// Reading a file for analysis: every picture in order with its time, sizes
// fitted to the file, strides and ranges, files with delayed pictures, what
// the container tells, the end, and refused requests.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "stream_support.h"

namespace {

using namespace stream_test;

struct Taken {
  int64_t time_ms, index;
  int number;
};

// Every picture until the end; also checks that later calls stay at the end.
std::vector<Taken> read_all(FileReader *reader) {
  std::vector<Taken> taken;
  FilePicture picture{};
  int result;
  while ((result = read_file_picture(reader, &picture)) == 1) {
    EXPECT_EQ(picture.width, reader->width);
    EXPECT_EQ(picture.height, reader->height);
    taken.push_back({picture.time_ms, picture.index,
                     picture_number(picture.picture, picture.width, picture.height)});
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(picture.picture, nullptr);
  EXPECT_EQ(read_file_picture(reader, &picture), 0);
  return taken;
}

TEST(FileReader, EveryPictureInOrderWithItsTime) {
  for (const std::string &clip : {numbered_clip(), numbered_bframes_clip()}) {
    ASSERT_FALSE(clip.empty());
    clear_log();
    FileReader *reader = alloc_file_reader(clip.c_str(), 320, 240, 1, 0, -1, capture_log);
    ASSERT_NE(reader, nullptr) << clip;
    EXPECT_EQ(reader->width, 320);
    EXPECT_EQ(reader->height, 240);
    EXPECT_EQ(reader->source_width, 160);
    EXPECT_EQ(reader->source_height, 120);
    EXPECT_NEAR(reader->duration_ms, 3000, 100) << clip;
    EXPECT_DOUBLE_EQ(reader->frame_rate, 10.0);
    const std::vector<Taken> taken = read_all(reader);
    ASSERT_EQ(taken.size(), 30u) << clip;
    for (size_t k = 0; k < taken.size(); ++k) {
      EXPECT_EQ(taken[k].number, static_cast<int>(k)) << clip;
      EXPECT_EQ(taken[k].index, static_cast<int64_t>(k)) << clip;
      EXPECT_EQ(taken[k].time_ms, static_cast<int64_t>(k) * 100) << clip;
    }
    EXPECT_TRUE(logged().empty()) << logged().front().text;
    free_file_reader(&reader);
    EXPECT_EQ(reader, nullptr);
  }
}

TEST(FileReader, ContainerFacts) {
  FileReader *mp4 = alloc_file_reader(numbered_clip().c_str(), 320, 240, 1, 0, -1, capture_log);
  FileReader *mkv =
      alloc_file_reader(numbered_bframes_clip().c_str(), 320, 240, 1, 0, -1, capture_log);
  ASSERT_NE(mp4, nullptr);
  ASSERT_NE(mkv, nullptr);
  EXPECT_EQ(mp4->frame_count, 30);
  EXPECT_EQ(mkv->frame_count, -1);  // Matroska states no count
  EXPECT_EQ(mkv->start_wall_ms, 1797415201250);
  free_file_reader(&mp4);
  free_file_reader(&mkv);
}

struct RangeCase {
  int32_t every;
  int64_t start_ms, end_ms;
  std::vector<int> numbers;  // the pictures delivered
};

TEST(FileReader, StrideAndRangePickThePictures) {
  const RangeCase cases[] = {
      {3, 0, -1, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27}},
      {1, 1000, 1500, {10, 11, 12, 13, 14, 15}},
      {1, 1050, 1250, {11, 12}},            // not on a picture: the first after, the last before
      {4, 1300, -1, {13, 17, 21, 25, 29}},  // the key frame before is at 1000 ms
      {1, 2900, 9000, {29}},
      {1, 5000, -1, {}},
      {100, 0, -1, {0}},
  };
  for (const std::string &clip : {numbered_clip(), numbered_bframes_clip()}) {
    for (const RangeCase &c : cases) {
      FileReader *reader =
          alloc_file_reader(clip.c_str(), 160, 120, c.every, c.start_ms, c.end_ms, capture_log);
      ASSERT_NE(reader, nullptr);
      const std::vector<Taken> taken = read_all(reader);
      std::vector<int> numbers;
      for (const Taken &t : taken) {
        numbers.push_back(t.number);
        EXPECT_EQ(t.time_ms, t.number * 100);
        EXPECT_EQ(t.index, (t.number * 100 - (taken.empty() ? 0 : taken[0].time_ms)) / 100);
      }
      EXPECT_EQ(numbers, c.numbers) << clip << " every " << c.every << " from " << c.start_ms;
      free_file_reader(&reader);
    }
  }
}

TEST(FileReader, PicturesAreFittedIntoTheBox) {
  FileReader *reader = alloc_file_reader(clip_1280x720().c_str(), 320, 240, 1, 0, -1, capture_log);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->width, 320);
  EXPECT_EQ(reader->height, 180);
  FilePicture picture{};
  ASSERT_EQ(read_file_picture(reader, &picture), 1);
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 180);
  EXPECT_EQ(picture.time_ms, 0);
  free_file_reader(&reader);
}

TEST(FileReader, RefusedRequestsLeaveNothingOpen) {
  TempDir dir;
  const std::string clip = numbered_clip();
  struct Refused {
    std::string path;
    int32_t width, height, every;
    int64_t start_ms, end_ms;
    const char *message;
  };
  const Refused cases[] = {
      {dir.path() + "/missing.mp4", 320, 240, 1, 0, -1, "Couldn't open "},
      {clip, 0, 240, 1, 0, -1, "Unsupported file reader request"},
      {clip, 320, 240, 0, 0, -1, "Unsupported file reader request"},
      {clip, 320, 240, 1, -5, -1, "Unsupported file reader request"},
      {clip, 320, 240, 1, 2000, 1000, "Unsupported file reader request"},
      {clip, 320, 240, 1, INT64_MAX, -1, "Unsupported file reader request"},
  };
  for (const Refused &c : cases) {
    clear_log();
    EXPECT_EQ(alloc_file_reader(c.path.c_str(), c.width, c.height, c.every, c.start_ms, c.end_ms,
                                capture_log),
              nullptr);
    EXPECT_TRUE(was_logged(c.message, 40)) << c.message;
  }
  clear_log();
  EXPECT_EQ(alloc_file_reader(nullptr, 320, 240, 1, 0, -1, capture_log), nullptr);
  EXPECT_TRUE(was_logged("Unsupported file reader request", 40));
  FilePicture picture{};
  EXPECT_EQ(read_file_picture(nullptr, &picture), -1);
  free_file_reader(nullptr);
  FileReader *none = nullptr;
  free_file_reader(&none);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
