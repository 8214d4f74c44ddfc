// Test support for framepipe's media code: temporary folders, log capture,
// fixtures made with the ffmpeg tool or our own encoder, ffprobe read-back
// and a loopback HTTP server that plays a network camera.
#ifndef FRAMEPIPE_TEST_MEDIA_SUPPORT_H
#define FRAMEPIPE_TEST_MEDIA_SUPPORT_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framepipe.h"

namespace media_test {

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Every message that reaches LogCapture::callback, from any thread. One
// capture at a time is installed (the callback is a plain function).
struct LogLine {
  int32_t level;
  std::string text;
};
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  static int32_t callback(int32_t level, const char *message);
  std::vector<LogLine> lines() const;
  bool contains(int32_t level, const std::string &text) const;
  std::string dump() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// Runs a program (no shell) and returns its exit status; stdout is kept in
// *output when given, stderr is discarded.
int run_program(const std::vector<std::string> &argv, std::string *output = nullptr);
// Runs the ffmpeg tool with "-v error -y" and the given arguments.
bool run_ffmpeg(const std::vector<std::string> &args);

// Runs `body` with standard error sent to a file; returns what it wrote.
std::string capture_stderr(const std::function<void()> &body);

bool file_exists(const std::string &path);
int64_t file_size(const std::string &path);
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &bytes);

// ffprobe's view of a file's first video stream.
struct ProbedFrame {
  int64_t pts = 0;  // in the stream's time base
  bool key_frame = false;
};
struct ProbedPacket {
  int64_t pts = 0;
  int64_t dts = 0;
  bool key = false;
  int64_t size = 0;
  std::string hash;
};
struct ProbedVideo {
  bool ok = false;  // ffprobe ran and found a video stream
  std::string codec_name;
  int width = 0;
  int height = 0;
  std::string pix_fmt;
  AVRational time_base{0, 1};
  int64_t extradata_size = 0;
  double duration = 0;  // the stream's duration in seconds
  std::string format_name;
  std::vector<ProbedFrame> frames;
  std::vector<ProbedPacket> packets;
};
ProbedVideo probe_video(const std::string &path);
// Milliseconds of a stream timestamp, rounded to nearest.
int64_t to_ms(int64_t pts, AVRational time_base);

// Checks that every written file must pass: decodable frames in increasing
// pts order, a key frame at pictures 0, 15, 30, ..., only there, and the
// codec headers in extradata. Returns an empty string or the fault.
std::string check_written_video(const ProbedVideo &video);

// A packed RGB picture with a moving pattern (frame_index moves it).
std::vector<uint8_t> make_rgb_picture(int width, int height, int frame_index);

// Writes `count` RGB pictures through encode_and_write_rgb at
// first_ms + i * step_ms into a new file. Returns false on any failure.
bool write_rgb_recording(const std::string &path, int width, int height, int count,
                         int64_t first_ms, int64_t step_ms, bool fragmented = false);

// Makes JPEG pictures with the ffmpeg tool (testsrc pattern).
std::vector<std::string> make_jpegs(const std::string &folder, int width, int height, int count);

// A loopback HTTP server on 127.0.0.1 with one behaviour for every client.
class LoopbackServer {
 public:
  enum class Mode {
    kMultipartJpeg,   // multipart/x-mixed-replace JPEG parts, forever
    kSilent,          // accepts and never answers
    kStallAfterHead,  // answers the head and one part's start, then stalls
    kUnauthorized,    // answers 401 Unauthorized (a wrong password) and closes
    kNotFound,        // answers 404 Not Found (a wrong path) and closes
  };
  // part_interval_ms: pause between JPEG parts; byte_delay_ms: pause
  // between chunks of chunk_bytes within the stream (a slow camera).
  LoopbackServer(Mode mode, std::vector<std::string> jpegs = {}, int part_interval_ms = 40,
                 int chunk_bytes = 0, int byte_delay_ms = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;
  int port() const { return port_; }
  std::string url(const std::string &path = "/video.mjpg") const;
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void serve_client(int client);
  bool send_all(int client, const std::string &bytes);

  Mode mode_;
  std::vector<std::string> jpegs_;
  int part_interval_ms_;
  int chunk_bytes_;
  int byte_delay_ms_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex clients_mutex_;
  std::vector<std::thread> clients_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int closed_loopback_port();

}  // namespace media_test

#endif
