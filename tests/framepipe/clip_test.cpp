// Clips: ranges of one file, joins across files with gaps, missing files,
// files of another size, cut-off fragmented segments.
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "media_support.h"

using media_test::LogCapture;
using media_test::ProbedVideo;
using media_test::TempDir;

namespace {

// clip_times checks every clip against this size, so inputs of another size must come out scaled
// to it.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Recordings with a picture every 100 ms from 0 (key frames every 1.5 s).
class Clips : public ::testing::Test {
 protected:
  std::string recording(const std::string &name, int count, int width = kWidth,
                        int height = kHeight) {
    const std::string path = dir_.file(name);
    // Start 0 and step 100 give picture times 0, 100, ..., (count-1)*100 ms.
    EXPECT_TRUE(media_test::write_rgb_recording(path, width, height, count, 0, 100));
    return path;
  }
  // The clip's picture times in ms, after checking the file as a whole.
  std::vector<int64_t> clip_times(const std::string &path) {
    const ProbedVideo video = media_test::probe_video(path);
    EXPECT_EQ(media_test::check_written_video(video), "") << path;
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    std::vector<int64_t> times;
    for (const auto &frame : video.frames)
      times.push_back(media_test::to_ms(frame.pts, video.time_base));
    if (!times.empty()) {
      // The duration is expected to span the first to the last picture plus 1/30 s. For 1700..3300
      // that is 1.6 + 0.0333 = 1.633 s, within 2 ms.
      EXPECT_NEAR(video.duration, (times.back() - times.front()) / 1000.0 + 1.0 / 30, 0.002);
    }
    return times;
  }
  TempDir dir_;
};

std::vector<int64_t> range_ms(int64_t first, int64_t last, int64_t step = 100) {
  std::vector<int64_t> times;
  // Both ends are inclusive: range_ms(1700, 3300) gives 17 values, and first > last gives none.
  for (int64_t t = first; t <= last; t += step) times.push_back(t);
  return times;
}

TEST_F(Clips, SubClipKeepsBothEndsAndTheInputsTimes) {
  const std::string input = recording("rec.mp4", 40);
  const std::string clip = dir_.file("clip.mp4");
  LogCapture capture;
  // 1700 lies after the key frame at 1500: the seek lands there and 1500,
  // 1600 are decoded but not encoded.
  ASSERT_EQ(create_sub_clip(input.c_str(), clip.c_str(), 1700, 3300, LogCapture::callback), 0);
  // A successful clip logs nothing.
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();
  EXPECT_EQ(clip_times(clip), range_ms(1700, 3300));
}

TEST_F(Clips, SubClipWithNothingInRangeLeavesNoFile) {
  const std::string input = recording("rec.mp4", 20);
  const std::string clip = dir_.file("clip.mp4");
  struct Range {
    int32_t start, end;
  };
  // The ranges are past the 0..1900 recording, reversed, and strictly between the pictures at 1000
  // and 1100; none holds a picture.
  for (const Range range : {Range{5000, 6000}, Range{1500, 1000}, Range{1010, 1090}}) {
    LogCapture capture;
    EXPECT_EQ(
        create_sub_clip(input.c_str(), clip.c_str(), range.start, range.end, LogCapture::callback),
        -1);
    EXPECT_FALSE(media_test::file_exists(clip));
    EXPECT_TRUE(capture.lines().empty()) << capture.dump();
  }
}

TEST_F(Clips, SubClipFailuresLogBothMessages) {
  const std::string input = recording("rec.mp4", 5);
  const std::string missing = dir_.file("missing.mp4");
  {
    LogCapture capture;
    EXPECT_EQ(
        create_sub_clip(missing.c_str(), dir_.file("a.mp4").c_str(), 0, 1000, LogCapture::callback),
        -1);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u) << capture.dump();
    // The first line carries the reason with the system's error text; the second names the
    // structure that could not be set up.
    EXPECT_EQ(lines[0].text, "Couldn't open " + missing + ": No such file or directory");
    EXPECT_EQ(lines[1].text, "Couldn't allocate the input data structure");
  }
  {
    LogCapture capture;
    const std::string bad_output = dir_.file("no/such/folder.mp4");
    EXPECT_EQ(create_sub_clip(input.c_str(), bad_output.c_str(), 0, 1000, LogCapture::callback),
              -1);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u) << capture.dump();
    EXPECT_EQ(lines[0].text,
              "Could not open the output file " + bad_output + ": No such file or directory");
    EXPECT_EQ(lines[1].text, "Couldn't allocate the output data structure");
  }
  {
    LogCapture capture;
    // A null output path fails like an unopenable one.
    EXPECT_EQ(create_sub_clip(input.c_str(), nullptr, 0, 1000, LogCapture::callback), -1);
    EXPECT_TRUE(capture.contains(40, "Couldn't allocate the output data structure"));
    // The same capture is reused, so contains checks the new line among both calls' lines.
    EXPECT_EQ(create_sub_clip(nullptr, dir_.file("b.mp4").c_str(), 0, 1000, LogCapture::callback),
              -1);
    EXPECT_TRUE(capture.contains(40, "Couldn't allocate the input data structure"));
  }
}

TEST_F(Clips, SubClipReadsAFragmentedSegmentCutAfterItsLastFragment) {
  const std::string segment = dir_.file("segment.mp4");
  const std::string cut = dir_.file("cut.mp4");
  OutputData *output = alloc_output_data_fragmented(segment.c_str(), kWidth, kHeight, nullptr);
  ASSERT_NE(output, nullptr);
  // Writes 31 pictures, 0..3000 ms. Per the comment below, the copy holds only the fragments up to
  // 2900.
  for (int i = 0; i <= 30; ++i) {
    const std::vector<uint8_t> pixels = media_test::make_rgb_picture(kWidth, kHeight, i);
    int64_t timestamp = i * 100;
    ASSERT_EQ(encode_and_write_rgb(output, pixels.data(), kWidth, kHeight, &timestamp), 0);
  }
  // What a crash would leave: the fragments of pictures 0..29.
  ASSERT_TRUE(media_test::write_file(cut, media_test::read_file(segment)));
  // Freed only after the copy, so whatever finishing the segment writes is not in the cut file.
  free_output_data(&output);

  const std::string clip = dir_.file("clip.mp4");
  // The end 10000 lies past the data: the clip ends at the last picture that survived the cut,
  // 2900.
  ASSERT_EQ(create_sub_clip(cut.c_str(), clip.c_str(), 1000, 10000, nullptr), 0);
  EXPECT_EQ(clip_times(clip), range_ms(1000, 2900));
}

TEST_F(Clips, ClipWithoutFilesOpensNothing) {
  // Zero and negative counts are both rejected before any path is read, with exactly one log line.
  for (int32_t count : {0, -3}) {
    LogCapture capture;
    EXPECT_EQ(create_clip(count, nullptr, nullptr, 0, 1000, dir_.file("c.mp4").c_str(),
                          LogCapture::callback),
              -1);
    EXPECT_TRUE(capture.contains(40, "create_clip called with invalid number of files"));
    EXPECT_EQ(capture.lines().size(), 1u);
  }
  EXPECT_FALSE(media_test::file_exists(dir_.file("c.mp4")));
}

TEST_F(Clips, ThreeFilesJoinWithTheirGaps) {
  const std::string a = recording("a.mp4", 20);  // 0 .. 1900
  const std::string b = recording("b.mp4", 10);  // 0 .. 900
  const std::string c = recording("c.mp4", 20);  // 0 .. 1900
  const char *paths[] = {a.c_str(), b.c_str(), c.c_str()};
  // Each file has its own gap, including the first, where the gap offsets the clip's start. The
  // start 1600 applies only to the first file, the end 700 only to the last, and the middle file
  // is taken whole: 4 + 10 + 8 = 22 pictures.
  const int32_t gaps[] = {200, 500, 300};
  const std::string clip = dir_.file("clip.mp4");
  LogCapture capture;
  ASSERT_EQ(create_clip(3, paths, gaps, 1600, 700, clip.c_str(), LogCapture::callback), 0);
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();

  // File a: the seek lands on the key frame at 1500, placed at the gap
  // (200); pictures from 1600 on keep their distance: 300 .. 600.
  std::vector<int64_t> expected = range_ms(300, 600);
  // File b whole, its first packet 500 after a's last picture.
  for (int64_t t : range_ms(0, 900)) expected.push_back(600 + 500 + t);
  // File c up to 700, 300 after b's last picture (2000).
  for (int64_t t : range_ms(0, 700)) expected.push_back(2000 + 300 + t);
  EXPECT_EQ(clip_times(clip), expected);
}

TEST_F(Clips, OneFileClipEqualsTheSubClipShiftedToTheSeekPoint) {
  const std::string input = recording("rec.mp4", 40);
  const char *paths[] = {input.c_str()};
  const int32_t gaps[] = {0};
  const std::string joined = dir_.file("joined.mp4");
  const std::string cut = dir_.file("cut.mp4");
  // create_clip places the seek key frame 1500 at gap 0, while create_sub_clip keeps the input's
  // times. So 1700..2600 becomes 200..1100.
  ASSERT_EQ(create_clip(1, paths, gaps, 1700, 2600, joined.c_str(), nullptr), 0);
  ASSERT_EQ(create_sub_clip(input.c_str(), cut.c_str(), 1700, 2600, nullptr), 0);
  const std::vector<int64_t> joined_times = clip_times(joined);
  EXPECT_EQ(joined_times, range_ms(200, 1100));  // the seek point 1500 is at 0
  const ProbedVideo joined_video = media_test::probe_video(joined);
  const ProbedVideo cut_video = media_test::probe_video(cut);
  // Equal packet counts are asserted before indexing both lists. Equal hashes show that the
  // encoded pictures match and only their times differ.
  ASSERT_EQ(joined_video.packets.size(), cut_video.packets.size());
  for (size_t i = 0; i < joined_video.packets.size(); ++i) {
    EXPECT_EQ(joined_video.packets[i].hash, cut_video.packets[i].hash) << i;
  }
}

TEST_F(Clips, MissingMiddleFileEndsTheClipWithWhatWasWritten) {
  const std::string a = recording("a.mp4", 10);
  const std::string missing = dir_.file("missing.mp4");
  const std::string c = recording("c.mp4", 10);
  const char *paths[] = {a.c_str(), missing.c_str(), c.c_str()};
  const int32_t gaps[] = {0, 100, 100};
  const std::string clip = dir_.file("clip.mp4");
  LogCapture capture;
  // The missing middle file is logged but does not fail the clip. The clip stops there: a from 300
  // to its last picture 900, and nothing from c.
  ASSERT_EQ(create_clip(3, paths, gaps, 300, 500, clip.c_str(), LogCapture::callback), 0);
  EXPECT_TRUE(capture.contains(40, "Couldn't open file " + missing)) << capture.dump();
  EXPECT_EQ(clip_times(clip), range_ms(300, 900));
}

TEST_F(Clips, MissingFirstFileFails) {
  const std::string b = recording("b.mp4", 5);
  const std::string missing = dir_.file("missing.mp4");
  const char *paths[] = {missing.c_str(), b.c_str()};
  const int32_t gaps[] = {0, 0};
  const std::string clip = dir_.file("clip.mp4");
  LogCapture capture;
  // Without a first file nothing is written, and the result is -1.
  EXPECT_EQ(create_clip(2, paths, gaps, 0, 1000, clip.c_str(), LogCapture::callback), -1);
  EXPECT_TRUE(capture.contains(40, "Couldn't open file " + missing)) << capture.dump();
  EXPECT_FALSE(media_test::file_exists(clip));

  LogCapture bad_output;
  const std::string nowhere = dir_.file("no/clip.mp4");
  const char *one[] = {b.c_str()};
  // With count 1 only gaps[0] is read. The output directory does not exist, so creating the output
  // stream fails.
  EXPECT_EQ(create_clip(1, one, gaps, 0, 1000, nowhere.c_str(), LogCapture::callback), -1);
  EXPECT_TRUE(bad_output.contains(40, "Couldn't create the output stream")) << bad_output.dump();
}

TEST_F(Clips, StartBeyondTheFirstFileStillTakesTheMiddleWhole) {
  const std::string a = recording("a.mp4", 10);  // 0 .. 900
  const std::string b = recording("b.mp4", 5);
  const std::string c = recording("c.mp4", 10);
  const char *paths[] = {a.c_str(), b.c_str(), c.c_str()};
  const int32_t gaps[] = {0, 100, 100};
  const std::string clip = dir_.file("clip.mp4");
  // The start 5000 lies beyond a's 0..900. So b starts at its gap, 100..500, and c follows 100
  // later, 600..800, up to its end 200.
  ASSERT_EQ(create_clip(3, paths, gaps, 5000, 200, clip.c_str(), nullptr), 0);
  // Nothing from a: the last clip time stays 0, b starts at its gap.
  std::vector<int64_t> expected = range_ms(100, 500);
  for (int64_t t : range_ms(0, 200)) expected.push_back(500 + 100 + t);
  EXPECT_EQ(clip_times(clip), expected);
}

TEST_F(Clips, GapOfZeroLeavesOutTheRepeatedInstantOnly) {
  const std::string a = recording("a.mp4", 5);
  const std::string b = recording("b.mp4", 5);
  const char *paths[] = {a.c_str(), b.c_str()};
  const int32_t gaps[] = {0, 0};
  const std::string clip = dir_.file("clip.mp4");
  LogCapture capture;
  // a gives 0..400, and b with gap 0 would start again at 400. That picture is left out, and b's
  // 100..400 follow as 500..800: nine pictures.
  ASSERT_EQ(create_clip(2, paths, gaps, 0, 400, clip.c_str(), LogCapture::callback), 0);
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();
  // b's first picture would repeat 400; the rest follow it.
  EXPECT_EQ(clip_times(clip), range_ms(0, 800));
}

TEST_F(Clips, LaterFileOfAnotherSizeIsConverted) {
  const std::string a = recording("a.mp4", 5);
  // b is twice the clip size, and c differs in container and pixel format. clip_times still
  // expects 160x120 throughout.
  const std::string b = recording("b.mp4", 5, 320, 240);
  const std::string c = dir_.file("c.mkv");  // another container, same size
  ASSERT_TRUE(
      media_test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-frames:v", "5",
                              "-pix_fmt", "yuv422p", "-c:v", "mpeg4", c}));
  const char *paths[] = {a.c_str(), b.c_str(), c.c_str()};
  const int32_t gaps[] = {0, 100, 100};
  const std::string clip = dir_.file("clip.mp4");
  LogCapture capture;
  ASSERT_EQ(create_clip(3, paths, gaps, 0, 400, clip.c_str(), LogCapture::callback), 0);
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();
  std::vector<int64_t> expected = range_ms(0, 400);
  // b follows a's last picture 400 by its gap 100; c follows b's last picture 900 by 100, giving
  // 1000..1400.
  for (int64_t t : range_ms(0, 400)) expected.push_back(500 + t);
  for (int64_t t : range_ms(0, 400)) expected.push_back(1000 + t);
  EXPECT_EQ(clip_times(clip), expected);
}

}  // namespace

// A raw MPEG-2 elementary stream carries no timestamps on most packets: each
// picture is placed one frame (at the stream's 10 per second) after the one
// before, in both clip functions, and no picture is lost.
TEST_F(Clips, ElementaryStreamWithoutTimestampsKeepsEveryPicture) {
  const std::string stream = dir_.file("x.m2v");
  // Two seconds at 10 per second give 20 pictures, 0..1900 ms.
  ASSERT_TRUE(media_test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t",
                                      "2", "-c:v", "mpeg2video", stream}));
  const std::string joined = dir_.file("joined.mp4");
  const char *files[] = {stream.c_str(), stream.c_str()};
  // The same stream twice: the second copy starts 100 after 1900, at 2000. An end of 1900 keeps it
  // whole, up to 3900.
  const int32_t gaps[] = {0, 100};
  LogCapture capture;
  ASSERT_EQ(create_clip(2, files, gaps, 0, 1900, joined.c_str(), LogCapture::callback), 0)
      << capture.dump();
  EXPECT_EQ(clip_times(joined), range_ms(0, 3900));

  const std::string cut = dir_.file("cut.mp4");
  // The sub-clip keeps the stream's derived times, so 500..1500 comes out unshifted.
  ASSERT_EQ(create_sub_clip(stream.c_str(), cut.c_str(), 500, 1500, LogCapture::callback), 0)
      << capture.dump();
  EXPECT_EQ(clip_times(cut), range_ms(500, 1500));
}

// Runs `make_clip` in a child process whose files may grow to `limit` bytes
// at most, a full disk in miniature (writes beyond it fail with EFBIG).
// Returns the clip function's result and sets *log to what it logged.
int32_t clip_with_file_size_limit(rlim_t limit,
                                  const std::function<int32_t(LogCallback)> &make_clip,
                                  std::string *log) {
  // The callback below is a lambda without captures, so it can convert to LogCallback. It reaches
  // the pipe only through this static, which is set in the child alone.
  static int log_fd = -1;
  int fds[2];
  // -2 marks a failure of the harness itself, kept apart from the clip's own -1.
  if (pipe(fds) != 0) return -2;
  const pid_t child = fork();
  // In the child; if fork failed, child is negative and the parent path below returns -2.
  if (child == 0) {
    close(fds[0]);
    log_fd = fds[1];
    const rlimit size{limit, limit};
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    // Exit status 3 maps to -2 in the parent.
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(3);
    const int32_t result = make_clip([](int32_t, const char *message) -> int32_t {
      const std::string line = std::string(message) + "\n";
      return write(log_fd, line.data(), line.size()) < 0 ? 1 : 0;
    });
    // Maps 0, -1 and anything else to exit codes 0, 1 and 2. _exit skips atexit handlers and stdio
    // flushing in the forked copy.
    _exit(result == 0 ? 0 : result == -1 ? 1 : 2);
  }
  // The parent closes its write end so that read sees end of file once the child exits.
  close(fds[1]);
  char buffer[4096];
  // The pipe is drained before waitpid, so a child with a long log cannot block on a full pipe.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    log->append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // A child ended by a signal, or a failed fork or wait, gives -2.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 0 ? 0 : WEXITSTATUS(status) == 1 ? -1 : -2;
}

// A clip that cannot be written whole (a full disk cuts a picture, the index
// or the trailer) is not a clip: -1, no file left, and the reason logged.
TEST_F(Clips, FullDiskLeavesNoFileAndSaysWhy) {
  const std::string input = recording("rec.mp4", 40);
  const std::string clip = dir_.file("clip.mp4");
  const char *files[] = {input.c_str(), input.c_str()};
  const int32_t gaps[] = {0, 100};
  const std::function<int32_t(LogCallback)> makers[] = {
      [&](LogCallback log) { return create_sub_clip(input.c_str(), clip.c_str(), 0, 3900, log); },
      [&](LogCallback log) { return create_clip(2, files, gaps, 0, 3900, clip.c_str(), log); },
  };
  for (const auto &make_clip : makers) {
    std::string log;
    // An unlimited run first proves each maker succeeds, and that the clip exceeds 40000 bytes, so
    // each limit below cuts the write short.
    ASSERT_EQ(clip_with_file_size_limit(RLIM_INFINITY, make_clip, &log), 0) << log;
    ASSERT_GT(media_test::file_size(clip), 40000) << "the clip must outgrow every limit below";
    EXPECT_EQ(media_test::check_written_video(media_test::probe_video(clip)), "");
    ASSERT_EQ(unlink(clip.c_str()), 0);
    // Three limits that stop the write at different points; each must give -1, leave no file and
    // log the EFBIG message.
    for (rlim_t limit : {700, 5000, 40000}) {
      log.clear();
      EXPECT_EQ(clip_with_file_size_limit(limit, make_clip, &log), -1) << limit << "\n" << log;
      EXPECT_FALSE(media_test::file_exists(clip)) << limit;
      EXPECT_NE(log.find(strerror(EFBIG)), std::string::npos) << limit << "\n" << log;
    }
  }
}

// A clip to a path that is not a regular file it created (here a link to a
// device that is always full) fails, and the path is left alone.
TEST_F(Clips, FailedClipLeavesWhatIsNotItsOwnFile) {
  // Writes to /dev/full fail with no space left. The failed clip must neither remove the link nor
  // touch the device it points to.
  const std::string input = recording("rec.mp4", 40);
  const std::string link = dir_.file("full.mp4");
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  LogCapture capture;
  EXPECT_EQ(create_sub_clip(input.c_str(), link.c_str(), 0, 3900, LogCapture::callback), -1);
  EXPECT_TRUE(capture.contains(40, "Could not write the file header: No space left on device"))
      << capture.dump();
  struct stat info;
  // lstat checks the link itself is still there; stat then follows it to check the target is still
  // a character device.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}
