// Logging: levels, the 2047-character cut, standard error without a
// callback, calls from several threads, and the codec lock.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "media_support.h"

using media_test::LogCapture;

namespace {

using media_test::capture_stderr;

TEST(Logging, EachFunctionReportsAtItsLevelAndReturnsTheCallbackResult) {
  LogCapture capture;
  EXPECT_EQ(log_err(LogCapture::callback, "Couldn't open %s", "a.mp4"), 7);
  EXPECT_EQ(log_warn(LogCapture::callback, "Encoder almost filled up buffer: %i/%i", 1, 2), 7);
  EXPECT_EQ(log_info(LogCapture::callback, "plain"), 7);
  EXPECT_EQ(log_msg(LogCapture::callback, 35, "level %d", 35), 7);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, 40);
  EXPECT_EQ(lines[0].text, "Couldn't open a.mp4");
  EXPECT_EQ(lines[1].level, 30);
  EXPECT_EQ(lines[1].text, "Encoder almost filled up buffer: 1/2");
  EXPECT_EQ(lines[2].level, 20);
  EXPECT_EQ(lines[2].text, "plain");
  EXPECT_EQ(lines[3].level, 35);
  EXPECT_EQ(lines[3].text, "level 35");
}

TEST(Logging, LongMessagesAreCutFor2047CharactersForACallbackOnly) {
  const std::string long_text(3000, 'm');
  LogCapture capture;
  log_err(LogCapture::callback, "%s", long_text.c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, long_text.substr(0, 2047));

  const std::string written = capture_stderr([&] { log_err(nullptr, "%s", long_text.c_str()); });
  EXPECT_EQ(written, long_text + "\n");
}

TEST(Logging, WithoutACallbackEachMessageIsOneLineOnStandardError) {
  int32_t result = -1;
  const std::string written = capture_stderr([&] {
    result = log_err(nullptr, "Couldn't open %s", "a.mp4");
    log_msg(nullptr, 35, "second");
  });
  EXPECT_EQ(written, "Couldn't open a.mp4\nsecond\n");
  EXPECT_EQ(result, '\n');  // the result of writing the final newline
}

TEST(Logging, CallbackAndStandardErrorTakeMessagesFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kMessages = 300;
  LogCapture capture;
  const std::string written = capture_stderr([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kMessages; ++i) {
          log_warn(LogCapture::callback, "thread %d message %d", t, i);
          log_info(nullptr, "thread %d line %d", t, i);
        }
      });
    }
    for (std::thread &thread : threads) thread.join();
  });
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kMessages));
  std::vector<int> next(kThreads, 0);
  for (const auto &line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(line.text.c_str(), "thread %d message %d", &t, &i), 2) << line.text;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);  // each thread's messages arrive whole and in order
  }
  // Standard error: every line whole, none interleaved with another.
  size_t line_count = 0;
  size_t start = 0;
  for (size_t end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
    int t = -1, i = -1;
    EXPECT_EQ(sscanf(written.substr(start, end - start).c_str(), "thread %d line %d", &t, &i), 2);
    ++line_count;
  }
  EXPECT_EQ(line_count, static_cast<size_t>(kThreads * kMessages));
}

TEST(Logging, CodecLockIsUsableWithoutSetUp) {
  ASSERT_EQ(pthread_mutex_trylock(&AVCODEC_MUTEX), 0);
  EXPECT_EQ(pthread_mutex_unlock(&AVCODEC_MUTEX), 0);
}

TEST(Logging, QuietingUnderTheCodecLockSilencesFfmpegsOwnLog) {
  quiet_ffmpeg_log_under_codec_lock();
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
  // It takes and releases the lock: the lock is free afterwards.
  ASSERT_EQ(pthread_mutex_trylock(&AVCODEC_MUTEX), 0);
  pthread_mutex_unlock(&AVCODEC_MUTEX);
}

}  // namespace
