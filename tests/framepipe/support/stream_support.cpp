/*
 * Provides the stream engine's test helpers: fixture clips built by running ffmpeg as a child
 * process and cached per user, program runs with timeouts, ffprobe frame times, a tmpfs scratch
 * volume, log capture into a process-wide list, replacement wall clocks, and a non-blocking TCP
 * server. Every fixture goes through cached, which writes under a per-process temporary name and
 * renames the result into the cache folder, so parallel test processes see either no file or a
 * whole one. StepClock and ManualClock keep their state in file-level atomics and install a plain
 * function through set_wall_clock_source. Two clocks alive at once share those counters, and each
 * one restores the previous source when destroyed.
 */
#include "stream_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "clock.h"
#include "loopback_listener.h"

namespace stream_test {

namespace {

// Splits on whitespace only, so no single ffmpeg argument can contain a space or be quoted.
std::vector<std::string> split_words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// mkdir fails harmlessly once the folder exists; the uid suffix gives each user a separate folder.
std::string cache_dir() {
  const std::string dir = "/tmp/framepipe-stream-fixtures-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

// A zero-size file counts as missing, so an empty leftover is generated again.
bool file_exists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// Generates `path` through a private temporary name, so that test processes
// running side by side never see a half-written fixture.
template <typename Make>
std::string cached(const std::string &name, Make make) {
  const std::string path = cache_dir() + "/" + name;
  if (file_exists(path)) return path;
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  // rename within one folder replaces the target in one step. On any failure the temporary file is
  // removed and the empty string is returned.
  if (!make(temp) || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return "";
  }
  return path;
}

bool run_ffmpeg(const std::string &args, const std::string &output) {
  std::vector<std::string> argv{FFMPEG_EXE, "-hide_banner", "-loglevel", "error", "-y"};
  for (const std::string &word : split_words(args)) argv.push_back(word);
  argv.push_back(output);
  // The output path always comes last; generation may take up to 120 s.
  return run_program(argv, nullptr, 120) == 0;
}

// The pointers refer into argv's strings and stay valid only while argv lives; the trailing null
// is the terminator execv expects.
std::vector<char *> c_argv(const std::vector<std::string> &argv) {
  std::vector<char *> result;
  for (const std::string &arg : argv) result.push_back(const_cast<char *>(arg.c_str()));
  result.push_back(nullptr);
  return result;
}

std::mutex log_mutex;
std::vector<LoggedMessage> log_messages;

// The step clock's n-th read returns start_us + n * step_us.
std::atomic<int64_t> step_clock_start_us{0};
std::atomic<int64_t> step_clock_step_us{0};
std::atomic<int64_t> step_clock_reads{0};
std::atomic<int64_t> manual_clock_us{0};

void fill_timeval(struct timeval *now, int64_t us) {
  // For example, 1250000 µs becomes 1 s and 250000 µs.
  now->tv_sec = static_cast<time_t>(us / 1000000);
  now->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

void step_clock_source(struct timeval *now) {
  // fetch_add gives each read its own index, even across threads. With start 1000 ms and step 500
  // µs, the readings are 1.000000 s, then 1.000500 s, and so on.
  const int64_t n = step_clock_reads.fetch_add(1);
  fill_timeval(now, step_clock_start_us.load() + n * step_clock_step_us.load());
}

void manual_clock_source(struct timeval *now) { fill_timeval(now, manual_clock_us.load()); }

}  // namespace

std::string fixture_clip(const std::string &name, const std::string &args) {
  return cached(name, [&](const std::string &temp) { return run_ffmpeg(args, temp); });
}

std::string small_clip() {
  return fixture_clip("small_320x240.mp4",
                      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg4 -q:v 5 -f mp4");
}

std::string clip_1280x720() {
  return fixture_clip("clip_1280x720.mp4",
                      "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 2 -c:v mpeg4 -q:v 8 -f mp4");
}

// Raw MJPEG is a run of JPEG pictures, so joining the two files gives one stream whose picture
// size changes partway through.
std::string size_change_clip() {
  const std::string first = fixture_clip(
      "part_320x240.mjpeg", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v mjpeg -f mjpeg");
  const std::string second = fixture_clip(
      "part_160x120.mjpeg", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v mjpeg -f mjpeg");
  return cached("size_change.mjpeg", [&](const std::string &temp) {
    std::ofstream out(temp, std::ios::binary);
    out << read_file(first) << read_file(second);
    // The stream converts to false if any write or the flush failed, and cached then discards the
    // file.
    return static_cast<bool>(out.flush());
  });
}

std::string mpegts_clip() {
  return fixture_clip("stall_160x120.ts",
                      "-f lavfi -i testsrc2=size=160x120:rate=25 -t 8 -c:v mpeg4 -g 25 -f mpegts");
}

// geq sets the luma of picture N to 16 + 7N; 3 s at 10 fps gives pictures 0 to 29, so luma runs
// from 16 to 219.
std::string numbered_clip() {
  return fixture_clip("numbered_7_10fps.mp4",
                      "-f lavfi -i color=c=black:size=160x120:rate=10,format=yuv420p,"
                      "geq=lum=16+N*7:cb=128:cr=128 -t 3 -c:v mpeg4 -q:v 2 -f mp4");
}

std::string numbered_bframes_clip() {
  return fixture_clip("numbered_7_10fps_bframes.mkv",
                      "-f lavfi -i color=c=black:size=160x120:rate=10,format=yuv420p,"
                      "geq=lum=16+N*7:cb=128:cr=128 -t 3 -c:v mpeg4 -q:v 2 -bf 2 -g 10 "
                      "-metadata creation_time=2026-12-16T10:00:01.250000Z -f matroska");
}

// Averages the green channel over all pixels and maps it back from full range to limited range.
// For picture 3 (luma 37), green is about 24: 24 * 219 / 255 + 16 ≈ 36.6, and (36.6 - 16) / 7 ≈
// 2.94, which rounds to 3.
int picture_number(const uint8_t *rgb, int32_t width, int32_t height) {
  int64_t sum = 0;
  const int64_t count = int64_t{width} * height;
  for (int64_t i = 0; i < count; ++i) sum += rgb[i * 3 + 1];
  // Grey: green is the luma, expanded from the limited range.
  const double luma = static_cast<double>(sum) / static_cast<double>(count) * 219.0 / 255.0 + 16.0;
  return static_cast<int>(lround((luma - 16.0) / 7.0));
}

pid_t spawn_program(const std::vector<std::string> &argv, int *read_fd) {
  int fds[2];
  // O_CLOEXEC keeps the pipe ends out of the program after exec, except for stdout, which dup2
  // makes without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char *> args = c_argv(argv);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    execv(args[0], args.data());
    // Exit status 127 reports a failed exec; _exit skips exit handlers and buffers copied from the
    // parent.
    _exit(127);
  }
  // The parent closes its write end, so read sees end of file once the child's stdout closes.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *read_fd = fds[0];
  return pid;
}

// Output is drained even when out is null, so a talkative child does not block on a full pipe. On
// timeout the child is killed, and in every case it is reaped.
int run_program(const std::vector<std::string> &argv, std::string *out, int timeout_s) {
  int fd = -1;
  const pid_t pid = spawn_program(argv, &fd);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  char buffer[65536];
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    struct pollfd waiting {
      fd, POLLIN, 0
    };
    // A timeout or an interrupted poll loops back and recomputes the time left.
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    if (out) out->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal also reports -1.
  if (timed_out || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reads one byte at a time, so nothing after the newline is taken from fd and the next call still
// finds the following line.
bool read_line(int fd, std::string *line, int timeout_ms) {
  line->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On timeout, whatever part of the line has arrived is left in *line.
    if (left.count() <= 0) return false;
    struct pollfd waiting {
      fd, POLLIN, 0
    };
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

std::vector<double> probe_frame_times(const std::string &path) {
  std::string out;
  // With csv=p=0, each frame's pts_time is printed alone on its own line.
  if (run_program({FFPROBE_EXE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                   "frame=pts_time", "-of", "csv=p=0", path},
                  &out) != 0)
    return {};
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(strtod(line.c_str(), nullptr));
  return times;
}

ScratchVolume::ScratchVolume(size_t bytes, const std::string &options) {
  // For example, 1048576 bytes with options "ro" gives "size=1048576,ro".
  const std::string all = "size=" + std::to_string(bytes) + (options.empty() ? "" : "," + options);
  if (mount("tmpfs", path().c_str(), "tmpfs", 0, all.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = "cannot mount a tmpfs on " + path() + " (" + strerror(errno) +
           "); the test needs root or CAP_SYS_ADMIN";
  }
}

ScratchVolume::~ScratchVolume() {
  // Lazily, so that a file a failed test left open cannot keep it mounted.
  if (mounted_) umount2(path().c_str(), MNT_DETACH);
}

bool ScratchVolume::fill() const {
  // Writes 4 KiB blocks until write stops returning a positive count; a short write near the end
  // is followed by one more call, which reports the error.
  const int fd = open((path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  static const char zeros[4096] = {};
  ssize_t written = 0;
  do {
    written = write(fd, zeros, sizeof zeros);
  } while (written > 0);
  // errno is read before close, which could change it.
  const bool full = written < 0 && errno == ENOSPC;
  close(fd);
  return full;
}

std::vector<std::string> TempDir::files_with_suffix(const std::string &suffix) const {
  std::vector<std::string> names;
  if (DIR *dir = opendir(path().c_str())) {
    // readdir also lists "." and "..", which match only an empty or dot-only suffix.
    while (const dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(file(name));
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Copies message into the shared list under the lock and returns 0 to the caller.
int32_t capture_log(int32_t level, const char *message) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_messages.push_back({level, message});
  return 0;
}

void clear_log() {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_messages.clear();
}

std::vector<LoggedMessage> logged() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return log_messages;
}

// A level below zero matches any level. The scan works on a copy, so the lock is not held while
// comparing, and a message shorter than prefix never matches.
bool was_logged(const std::string &prefix, int32_t level) {
  for (const LoggedMessage &message : logged())
    if (message.text.compare(0, prefix.size(), prefix) == 0 &&
        (level < 0 || message.level == level))
      return true;
  return false;
}

StepClock::StepClock(int64_t start_ms, int64_t step_us) {
  step_clock_start_us = start_ms * 1000;
  step_clock_step_us = step_us;
  // Resetting the read count makes each new StepClock start its sequence at start_ms.
  step_clock_reads = 0;
  previous_ = reinterpret_cast<void *>(set_wall_clock_source(step_clock_source));
}

StepClock::~StepClock() { set_wall_clock_source(reinterpret_cast<WallClockSource>(previous_)); }

int64_t StepClock::reads() { return step_clock_reads.load(); }

ManualClock::ManualClock(int64_t start_ms) {
  set_ms(start_ms);
  previous_ = reinterpret_cast<void *>(set_wall_clock_source(manual_clock_source));
}

ManualClock::~ManualClock() { set_wall_clock_source(reinterpret_cast<WallClockSource>(previous_)); }

void ManualClock::set_ms(int64_t ms) { manual_clock_us = ms * 1000; }
void ManualClock::set(int32_t sec, int32_t usec) {
  // For example, set(5, 250000) gives 5250000 µs.
  manual_clock_us = int64_t{sec} * 1000000 + usec;
}
void ManualClock::advance_ms(int64_t ms) { manual_clock_us += ms * 1000; }

StallingServer::StallingServer(std::string payload, size_t burst, size_t bytes_per_second)
    : payload_(std::move(payload)), burst_(burst), bytes_per_second_(bytes_per_second) {
  // If the listener cannot be opened, no thread starts, port stays 0 and no client can connect.
  listen_fd_ = open_loopback_listener(&port_, 8);
  if (listen_fd_ < 0) return;
  thread_ = std::thread([this] { serve(); });
}

StallingServer::~StallingServer() {
  // serve checks stop_ between polls, which wait at most 20 ms, so join returns soon after.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
}

std::string StallingServer::url(const std::string &scheme) const {
  // Only http URLs get the "/video" path; other schemes get a bare host and port.
  return scheme + "://127.0.0.1:" + std::to_string(port_) + (scheme == "http" ? "/video" : "");
}

// One thread: accepts, then pushes the payload to every client without ever
// blocking, so that stopping never waits for a client.
void StallingServer::serve() {
  struct Client {
    int fd;
    size_t sent;
    std::chrono::steady_clock::time_point start;
  };
  // Bytes a client may have received by now.
  auto allowed = [this](const Client &client) {
    if (bytes_per_second_ == 0) return payload_.size();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - client.start).count();
    const double total = static_cast<double>(std::min(burst_, payload_.size())) +
                         seconds * static_cast<double>(bytes_per_second_);
    return std::min(payload_.size(), static_cast<size_t>(total));
  };
  std::vector<Client> clients;
  while (!stop_) {
    std::vector<pollfd> waiting{{listen_fd_, POLLIN, 0}};
    for (const Client &client : clients)
      waiting.push_back(
          {client.fd, static_cast<short>(client.sent < allowed(client) ? POLLOUT : 0), 0});
    if (poll(waiting.data(), waiting.size(), 20) <= 0) continue;
    if (waiting[0].revents & POLLIN) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        clients.push_back({fd, 0, std::chrono::steady_clock::now()});
        ++connections_;
      }
    }
    // waiting[i] belongs to clients[i - 1] because the list was built before this round's accept;
    // a new client is first served on the next round.
    for (size_t i = 1; i < waiting.size(); ++i) {
      Client &client = clients[i - 1];
      if (!(waiting[i].revents & POLLOUT)) continue;
      // The socket is non-blocking, so send takes what fits and client.sent records the progress;
      // a failed send is retried on later rounds.
      const ssize_t n = send(client.fd, payload_.data() + client.sent,
                             allowed(client) - client.sent, MSG_NOSIGNAL);
      if (n > 0) client.sent += static_cast<size_t>(n);
    }
  }
  for (const Client &client : clients) close(client.fd);
}

bool wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // pred is checked before the deadline, so a condition that already holds returns true even with
  // a zero timeout.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int poll_frames(StreamData *stream, int count, std::chrono::milliseconds timeout,
                const std::function<void(const FrameData &)> &check) {
  int delivered = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (delivered < count && std::chrono::steady_clock::now() < deadline) {
    FrameData *frame = get_new_frame(stream, 0);
    if (!frame) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // A frame with no picture marks the end of the stream: it is freed without being counted or
    // passed to check, and polling stops.
    const bool end = frame->picture == nullptr;
    if (!end) {
      ++delivered;
      if (check) check(*frame);
    }
    // Each frame is freed right after check returns, so check must not keep pointers into it.
    free_frame_data(&frame);
    if (end) break;
  }
  return delivered;
}

}  // namespace stream_test
