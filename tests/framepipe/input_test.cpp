// Opening sources: recorded files, bad files, network cameras on loopback
// (JPEG parts, silent, stalled, slow), URL masking in messages, decoding.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/time.h>
}

#include "internal.h"
#include "media_support.h"
#include "stream_support.h"

using media_test::LogCapture;
using media_test::LoopbackServer;
using media_test::TempDir;

namespace {

// Decodes every packet of the input's video stream; returns the pictures'
// times in the stream's time base.
std::vector<int64_t> decode_all(InputData *input) {
  std::vector<int64_t> times;
  AVPacket *packet = av_packet_alloc();
  while (av_read_frame(input->format_context, packet) >= 0) {
    if (packet->stream_index == input->stream_index && decode_video_packet(input, packet) == 1) {
      times.push_back(input->frame->pts);
    }
    av_packet_unref(packet);
  }
  while (decode_video_packet(input, nullptr) == 1) times.push_back(input->frame->pts);
  av_packet_free(&packet);
  return times;
}

TEST(InputData, RecordedFileOpensWithItsVideoStreamAndDecodesEveryPicture) {
  TempDir dir;
  const std::string path = dir.file("rec.mp4");
  ASSERT_TRUE(media_test::write_rgb_recording(path, 320, 240, 20, 1000, 100));
  LogCapture capture;
  InputData *input = alloc_input_data(path.c_str(), nullptr, 0, LogCapture::callback);
  ASSERT_NE(input, nullptr) << capture.dump();
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();
  ASSERT_NE(input->format_context, nullptr);
  ASSERT_NE(input->codec_context, nullptr);
  EXPECT_EQ(input->stream_index, 0);
  EXPECT_EQ(input->width, 320);
  EXPECT_EQ(input->height, 240);
  EXPECT_EQ(input->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(input->io_deadline_us, 0);  // no deadline once open
  ASSERT_NE(input->frame, nullptr);
  EXPECT_EQ(input->frame->data[0], input->buffer);
  EXPECT_EQ(input->frame->linesize[0], 320);

  const std::vector<int64_t> times = decode_all(input);
  const AVRational time_base = input->format_context->streams[0]->time_base;
  ASSERT_EQ(times.size(), 20u);
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(media_test::to_ms(times[i], time_base), 1000 + 100 * int64_t(i));
  }
  EXPECT_EQ(input->frame->data[0], input->buffer);  // pictures land in the bound buffer
  free_input_data(&input);
  EXPECT_EQ(input, nullptr);
}

TEST(InputData, FreeAcceptsNullAddressAndNullHandle) {
  free_input_data(nullptr);
  InputData *input = nullptr;
  free_input_data(&input);
  EXPECT_EQ(input, nullptr);
}

struct BadSource {
  const char *name;
  std::string (*make)(const TempDir &);
  const char *message;  // %s: the source
};

std::string missing_file(const TempDir &dir) { return dir.file("missing.mp4"); }
std::string folder(const TempDir &dir) { return dir.path(); }
std::string empty_file(const TempDir &dir) {
  const std::string path = dir.file("empty.mp4");
  media_test::write_file(path, "");
  return path;
}
std::string random_bytes(const TempDir &dir) {
  std::string bytes(20000, '\0');
  uint32_t state = 12345;
  for (char &byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  const std::string path = dir.file("random.mp4");
  media_test::write_file(path, bytes);
  return path;
}
std::string truncated_mp4(const TempDir &dir) {
  const std::string whole = dir.file("whole.mp4");
  media_test::write_rgb_recording(whole, 160, 120, 30, 0, 33);
  const std::string bytes = media_test::read_file(whole);
  const std::string path = dir.file("truncated.mp4");
  media_test::write_file(path, bytes.substr(0, bytes.size() / 2));  // the index is at the end
  return path;
}
std::string audio_only(const TempDir &dir) {
  const std::string path = dir.file("audio.m4a");
  media_test::run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a", "aac", path});
  return path;
}
// A Matroska file whose first video stream is of a codec nobody decodes
// (its codec id renamed), followed by an MPEG-4 stream that would decode.
std::string undecodable_first_video(const TempDir &dir) {
  const std::string made = dir.file("two.mkv");
  media_test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-map", "0:v", "-map",
                          "0:v", "-frames:v", "3", "-c:v:0", "rawvideo", "-c:v:1", "mpeg4",
                          "-pix_fmt", "yuv420p", made});
  std::string bytes = media_test::read_file(made);
  const std::string known = "V_UNCOMPRESSED";
  const size_t at = bytes.find(known);
  if (at != std::string::npos) bytes.replace(at, known.size(), "V_QQQQQQQQQQQQ");
  const std::string path = dir.file("undecodable.mkv");
  media_test::write_file(path, bytes);
  return path;
}
std::string closed_port(const TempDir &) {
  return "http://127.0.0.1:" + std::to_string(media_test::closed_loopback_port()) + "/cam";
}

// A camera that refuses the password, and one asked for a path it lacks.
std::string refusing_camera(media_test::LoopbackServer::Mode mode) {
  static media_test::LoopbackServer unauthorized(media_test::LoopbackServer::Mode::kUnauthorized);
  static media_test::LoopbackServer not_found(media_test::LoopbackServer::Mode::kNotFound);
  const auto &server =
      mode == media_test::LoopbackServer::Mode::kUnauthorized ? unauthorized : not_found;
  return "http://admin:wrong@127.0.0.1:" + std::to_string(server.port()) + "/cam.mjpg";
}
std::string wrong_password(const TempDir &) {
  return refusing_camera(media_test::LoopbackServer::Mode::kUnauthorized);
}
std::string wrong_path(const TempDir &) {
  return refusing_camera(media_test::LoopbackServer::Mode::kNotFound);
}

// Each message is the fixed text, then what FFmpeg or the system said.
const BadSource kBadSources[] = {
    {"missing", missing_file, "Couldn't open %s: No such file or directory"},
    {"folder", folder, "Couldn't open %s: Is a directory"},
    {"empty", empty_file, "Couldn't open %s: Invalid data found when processing input"},
    {"random", random_bytes, "Couldn't open %s: Invalid data found when processing input"},
    {"truncated", truncated_mp4, "Couldn't open %s: Invalid data found when processing input"},
    {"audio", audio_only, "No codec context was created: no video stream; its streams: audio"},
    {"undecodable_first_video", undecodable_first_video,
     "Couldn't open the input codec: no decoder for none"},
    {"closed_port", closed_port, "Couldn't open %s: Connection refused"},
    {"wrong_password", wrong_password,
     "Couldn't open %s: Server returned 401 Unauthorized (authorization failed)"},
    {"wrong_path", wrong_path, "Couldn't open %s: Server returned 404 Not Found"},
};

class BadInput : public ::testing::TestWithParam<BadSource> {};

TEST_P(BadInput, FailsWithItsMessageAndReleasesEverything) {
  TempDir dir;
  const std::string source = GetParam().make(dir);
  LogCapture capture;
  InputData *input = alloc_input_data(source.c_str(), nullptr, 0, LogCapture::callback);
  EXPECT_EQ(input, nullptr);
  char expected[4096];
  char *masked = mask_url_credentials(source.c_str());
  snprintf(expected, sizeof expected, GetParam().message, masked);
  free(masked);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u) << capture.dump();
  EXPECT_EQ(lines[0].level, 40);
  EXPECT_EQ(lines[0].text, expected);
}

INSTANTIATE_TEST_SUITE_P(Sources, BadInput, ::testing::ValuesIn(kBadSources),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InputData, NullSourceFailsWithoutACopyToShow) {
  LogCapture capture;
  EXPECT_EQ(alloc_input_data(nullptr, nullptr, 0, LogCapture::callback), nullptr);
  EXPECT_TRUE(capture.contains(40, "Couldn't open input.")) << capture.dump();
}

TEST(InputData, CredentialsNeverReachAMessageOrStandardError) {
  const int port = media_test::closed_loopback_port();
  const std::string source =
      "http://viewer:Secr3tWord@127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
  InputData *with_callback = nullptr;
  InputData *without_callback = nullptr;
  const std::string written = media_test::capture_stderr([&] {
    LogCapture capture;
    with_callback = alloc_input_data(source.c_str(), nullptr, 0, LogCapture::callback);
    char *masked = mask_url_credentials(source.c_str());
    EXPECT_TRUE(
        capture.contains(40, std::string("Couldn't open ") + masked + ": Connection refused"))
        << capture.dump();
    free(masked);
    EXPECT_EQ(capture.dump().find("Secr3tWord"), std::string::npos);
    without_callback = alloc_input_data(source.c_str(), nullptr, 0, nullptr);
  });
  EXPECT_EQ(with_callback, nullptr);
  EXPECT_EQ(without_callback, nullptr);
  EXPECT_EQ(written.find("Secr3tWord"), std::string::npos) << written;
  EXPECT_EQ(written.find("viewer"), std::string::npos) << written;
  EXPECT_NE(written.find("Couldn't open http://"), std::string::npos) << written;
}

class CameraServer : public ::testing::Test {
 protected:
  void SetUp() override {
    jpegs_ = media_test::make_jpegs(dir_.path(), 160, 120, 3);
    ASSERT_EQ(jpegs_.size(), 3u);
  }
  TempDir dir_;
  std::vector<std::string> jpegs_;
};

// Opens the camera and decodes a few of its pictures.
void expect_camera_opens_and_decodes(const std::string &url) {
  LogCapture capture;
  InputData *input = alloc_input_data(url.c_str(), nullptr, 0, LogCapture::callback);
  ASSERT_NE(input, nullptr) << capture.dump();
  EXPECT_STREQ(input->format_context->iformat->name, "mjpeg");
  EXPECT_EQ(input->width, 160);
  EXPECT_EQ(input->height, 120);
  EXPECT_EQ(input->io_deadline_us, 0);
  int decoded = 0;
  AVPacket *packet = av_packet_alloc();
  for (int reads = 0;
       decoded < 4 && reads < 50 && av_read_frame(input->format_context, packet) >= 0; ++reads) {
    if (decode_video_packet(input, packet) == 1) ++decoded;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_EQ(decoded, 4);
  free_input_data(&input);
}

TEST_F(CameraServer, MultipartJpegCameraOpensWithTheMjpegDemuxerAndDecodes) {
  LoopbackServer server(LoopbackServer::Mode::kMultipartJpeg, jpegs_, 30);
  expect_camera_opens_and_decodes(server.url());
  EXPECT_EQ(server.connections(), 2);  // the probe, then the demuxer
}

TEST_F(CameraServer, SlowButSteadyCameraStillOpens) {
  // 512-byte chunks every 15 ms: about 34 kB/s, a few seconds to open.
  LoopbackServer server(LoopbackServer::Mode::kMultipartJpeg, jpegs_, 100, 512, 15);
  expect_camera_opens_and_decodes(server.url());
}

TEST_F(CameraServer, StopFlagEndsABlockedRead) {
  LoopbackServer server(LoopbackServer::Mode::kMultipartJpeg, jpegs_, 30);
  InputData *input = alloc_input_data(server.url().c_str(), nullptr, 0, nullptr);
  ASSERT_NE(input, nullptr);
  int32_t running = 1;
  input->io_stop_flag = &running;
  AVPacket *packet = av_packet_alloc();
  EXPECT_GE(av_read_frame(input->format_context, packet), 0);
  av_packet_unref(packet);
  __atomic_store_n(&running, 0, __ATOMIC_RELEASE);
  int result = 0;
  for (int i = 0; i < 1000 && result >= 0; ++i) {
    result = av_read_frame(input->format_context, packet);
    av_packet_unref(packet);
  }
  EXPECT_EQ(result, AVERROR_EXIT);
  av_packet_free(&packet);
  free_input_data(&input);
}

struct HangingPeer {
  const char *name;
  LoopbackServer::Mode mode;
};
const HangingPeer kHangingPeers[] = {
    {"silent", LoopbackServer::Mode::kSilent},
    {"stalled", LoopbackServer::Mode::kStallAfterHead},
};

class HangingCamera : public ::testing::TestWithParam<HangingPeer> {};

TEST_P(HangingCamera, OpeningGivesUpAfterItsDeadline) {
  LoopbackServer server(GetParam().mode);
  const std::string url = server.url("/stall");
  LogCapture capture;
  const int64_t started = av_gettime_relative();
  InputData *input = alloc_input_data(url.c_str(), nullptr, 0, LogCapture::callback);
  const int64_t waited = av_gettime_relative() - started;
  EXPECT_EQ(input, nullptr);
  free_input_data(&input);
  char *masked = mask_url_credentials(url.c_str());
  // A peer that never answers is said so, not as FFmpeg's "Immediate exit
  // requested" of the interrupted wait.
  EXPECT_TRUE(
      capture.contains(40, std::string("Couldn't open ") + masked + ": no answer within 10 s"))
      << capture.dump();
  free(masked);
  // The wait is bounded by the opening deadline (plus scheduling slack).
  EXPECT_GE(waited, kInputOpenTimeoutUs);
  EXPECT_LT(waited, kInputOpenTimeoutUs + 20 * 1000 * 1000);
}

INSTANTIATE_TEST_SUITE_P(Peers, HangingCamera, ::testing::ValuesIn(kHangingPeers),
                         [](const auto &info) { return std::string(info.param.name); });

// A camera that stalls while its stream information is being read (its
// first picture never completes) must not hold up other sources opening at
// the same time: each waits only for its own I/O, never for another source's.
TEST(InputData, StalledCameraDoesNotHoldUpAnotherOpening) {
  TempDir dir;
  const std::string path = dir.file("rec.mp4");
  ASSERT_TRUE(media_test::write_rgb_recording(path, 320, 240, 5, 1000, 100));
  // Enough of a JPEG part for the probe and the demuxer, never its end.
  stream_test::StallingServer server(
      "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n"
      "--frame\r\nContent-Type: image/jpeg\r\n\r\n\xff\xd8" +
      std::string(16384, 'A'));
  std::atomic<bool> stalled_done{false};
  std::thread stalled([&] {
    InputData *input = alloc_input_data(server.url("http").c_str(), nullptr, 0, nullptr);
    EXPECT_EQ(input, nullptr);
    free_input_data(&input);
    stalled_done = true;
  });
  // The probe's connection, then the demuxer's: from here the stalled opening
  // waits for the rest of the picture until its deadline. Give it time to
  // get into reading its stream information (where it would hold the codec
  // lock if probing ran under it) before the other source opens.
  while (server.connections() < 2 && !stalled_done) std::this_thread::yield();
  stream_test::wait_for(
      [] {
        if (pthread_mutex_trylock(&AVCODEC_MUTEX) != 0) return true;
        pthread_mutex_unlock(&AVCODEC_MUTEX);
        return false;
      },
      std::chrono::seconds(2));
  InputData *input = alloc_input_data(path.c_str(), nullptr, 0, nullptr);
  const bool opened_while_stalled = !stalled_done;
  EXPECT_NE(input, nullptr);
  free_input_data(&input);
  stalled.join();
  EXPECT_TRUE(opened_while_stalled);
}

}  // namespace

namespace {

struct ProbeCase {
  const char *name;
  std::string bytes;
  bool forces_mjpeg;
};

TEST(MjpegProbe, ForcesTheDemuxerOnlyForImageJpegBeforeTheFirstZeroByte) {
  const std::string jpeg_head = "--frame\r\nContent-Type: image/jpeg\r\n\r\n";
  const ProbeCase cases[] = {
      {"part header", jpeg_head + std::string(100, 'x'), true},
      {"at the very end of 8192 bytes", std::string(8192 - 10, 'x') + "image/jpeg", true},
      {"one byte too far", std::string(8192 - 9, 'x') + "image/jpeg", false},
      {"after a zero byte", std::string("abc\0", 4) + jpeg_head, false},
      {"other type", "Content-Type: image/png\r\n", false},
      {"empty", "", false},
  };
  TempDir dir;
  InputData input{};
  for (const ProbeCase &c : cases) {
    const std::string path = dir.file("probe.bin");
    ASSERT_TRUE(media_test::write_file(path, c.bytes));
    const AVInputFormat *forced = probe_mjpeg_format(path.c_str(), &input);
    if (c.forces_mjpeg) {
      ASSERT_NE(forced, nullptr) << c.name;
      EXPECT_STREQ(forced->name, "mjpeg") << c.name;
    } else {
      EXPECT_EQ(forced, nullptr) << c.name;
    }
  }
  EXPECT_EQ(probe_mjpeg_format(dir.file("missing").c_str(), &input), nullptr);
  EXPECT_EQ(probe_mjpeg_format(nullptr, &input), nullptr);
}

}  // namespace
