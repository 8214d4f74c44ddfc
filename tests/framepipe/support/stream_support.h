// Test support for the stream engine: fixture clips made with the ffmpeg
// tool, ffprobe read-back, child processes, loopback servers, log capture
// and replacement clocks.
#ifndef FRAMEPIPE_STREAM_SUPPORT_H
#define FRAMEPIPE_STREAM_SUPPORT_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framepipe.h"
#include "media_support.h"

namespace stream_test {

// A clip generated once per machine by the ffmpeg tool and cached under
// /tmp; `args` are the ffmpeg arguments between "-y" and the output path.
std::string fixture_clip(const std::string &name, const std::string &args);
// Common fixtures.
std::string small_clip();        // 2 s, 320x240, 25 fps, MPEG-4 in mp4
std::string clip_1280x720();     // 2 s, 1280x720, 25 fps, MPEG-4 in mp4
std::string size_change_clip();  // MJPEG, 1 s at 320x240 then 1 s at 160x120
std::string mpegts_clip();       // 8 s, 160x120, 25 fps, MPEG-4 in MPEG-TS
// 3 s, 160x120, 10 fps, MPEG-4 in mp4; picture k is a flat grey of luma
// 16 + 7k, so a decoded picture tells which picture of the file it is.
std::string numbered_clip();
// The same pictures with B pictures, in Matroska (which states no picture
// count), tagged with the creation time 2026-12-16T10:00:01.25Z.
std::string numbered_bframes_clip();
// The number k of a picture of the numbered clips, from its packed RGB.
int picture_number(const uint8_t *rgb, int32_t width, int32_t height);

// Runs argv, waits at most timeout_s; returns the exit status (-1 on
// timeout or failure to start). Standard output goes into *out when given.
int run_program(const std::vector<std::string> &argv, std::string *out = nullptr,
                int timeout_s = 60);
// Starts argv with standard output into a pipe; *read_fd is its read end.
pid_t spawn_program(const std::vector<std::string> &argv, int *read_fd);
// Reads one line from fd (without the newline); false at end or timeout.
bool read_line(int fd, std::string *line, int timeout_ms);

// Presentation times (seconds) of every video frame of a file, as ffprobe
// reports them; empty when ffprobe cannot read the file.
std::vector<double> probe_frame_times(const std::string &path);

// A private temporary directory, removed with its contents.
class TempDir : public media_test::TempDir {
 public:
  // Full paths of the files whose names end in `suffix`, sorted.
  std::vector<std::string> files_with_suffix(const std::string &suffix) const;
};

// A tmpfs of `bytes` mounted on a directory of its own for the duration of
// a test ("ro" among `options` makes it read-only): a real volume that can
// be filled to the brim. Mounting needs root (CAP_SYS_ADMIN); where it is
// refused, mounted() is false and why() says so, for the test to skip.
class ScratchVolume {
 public:
  ScratchVolume(size_t bytes, const std::string &options = "");
  ~ScratchVolume();
  ScratchVolume(const ScratchVolume &) = delete;
  ScratchVolume &operator=(const ScratchVolume &) = delete;
  bool mounted() const { return mounted_; }
  const std::string &why() const { return why_; }
  const std::string &path() const { return dir_.path(); }
  std::vector<std::string> files_with_suffix(const std::string &suffix) const {
    return dir_.files_with_suffix(suffix);
  }
  // Writes one file of zeros until the volume has no byte left; true when
  // the last write failed with ENOSPC.
  bool fill() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

// Every message logged through capture_log, from any thread.
struct LoggedMessage {
  int32_t level;
  std::string text;
};
int32_t capture_log(int32_t level, const char *message);
void clear_log();
std::vector<LoggedMessage> logged();
bool was_logged(const std::string &prefix, int32_t level = -1);

// A clock that starts at `start_ms` and moves on by `step_us` at every read.
// Installed for the scope of the object; the real clock comes back after.
class StepClock {
 public:
  StepClock(int64_t start_ms, int64_t step_us);
  ~StepClock();
  static int64_t reads();

 private:
  void *previous_;
};

// A clock under the test's control: it reads `now_us` until set otherwise.
class ManualClock {
 public:
  explicit ManualClock(int64_t start_ms);
  ~ManualClock();
  void set_ms(int64_t ms);
  void set(int32_t sec, int32_t usec);
  void advance_ms(int64_t ms);

 private:
  void *previous_;
};

// A TCP server on 127.0.0.1 that sends `payload` to every connection and
// then stays silent, holding the connection open until destroyed. With a
// rate, the first `burst` bytes go at once and the rest at that many bytes
// per second, like a live source.
class StallingServer {
 public:
  explicit StallingServer(std::string payload, size_t burst = SIZE_MAX,
                          size_t bytes_per_second = 0);
  ~StallingServer();
  int port() const { return port_; }
  std::string url(const std::string &scheme) const;
  int connections() const { return connections_.load(); }

 private:
  void serve();
  std::string payload_;
  size_t burst_;
  size_t bytes_per_second_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Waits until pred() holds, polling; false after timeout.
bool wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout);

// Calls get_new_frame until `count` frames came or timeout; frees them and
// returns how many were delivered. Each frame is handed to `check` first.
int poll_frames(StreamData *stream, int count, std::chrono::milliseconds timeout,
                const std::function<void(const FrameData &)> &check = nullptr);

using media_test::read_file;

}  // namespace stream_test

#endif
