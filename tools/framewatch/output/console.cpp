#include "output/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include <watchlayer_log.h>

extern "C" {
#include <libavutil/error.h>
}

namespace framewatch {
namespace {

std::mutex g_mutex;
bool g_status_on = false;
std::string g_status;
std::atomic<int32_t> g_threshold{LOG_LEVEL_WARN};

void clear_status_locked() {
  if (g_status_on && !g_status.empty()) std::fputs("\r\033[K", stderr);
}

// The status line never wraps: it is cut to the terminal's width.
void draw_status_locked() {
  if (g_status_on && !g_status.empty()) {
    winsize size{};
    std::string line = g_status;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        line.size() >= size.ws_col)
      line.resize(size.ws_col - 1);
    std::fputs(("\r" + line + "\033[K").c_str(), stderr);
  }
  std::fflush(stderr);
}

}  // namespace

void console_enable_status(bool wanted) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_status_on = wanted && isatty(STDERR_FILENO);
}

void console_status(const std::string &text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_status_on) return;
  g_status = text;
  draw_status_locked();
}

void console_message(const std::string &line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  clear_status_locked();
  std::fputs((line + "\n").c_str(), stderr);
  draw_status_locked();
}

void console_output(const std::string &line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  clear_status_locked();
  std::fflush(stderr);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  draw_status_locked();
}

void console_finish() {
  std::lock_guard<std::mutex> lock(g_mutex);
  clear_status_locked();
  g_status.clear();
  g_status_on = false;
  std::fflush(stderr);
}

void console_set_log_threshold(int32_t level) { g_threshold = level; }

// framepipe reports the end of a file (or of a network stream) as a read
// error carrying FFmpeg's end-of-file code. For a user that is the normal
// end, not a fault.
static bool is_normal_end(const char *message) {
  static const std::string kEnd = "Error reading from stream: " + std::to_string(AVERROR_EOF);
  return message != nullptr && kEnd == message;
}

namespace {

// A framepipe message under `prefix` ("framewatch: " or "framewatch: NAME: ").
int32_t log_with_prefix(const std::string &prefix, int32_t level, const char *message) {
  if (is_normal_end(message)) {
    if (g_threshold <= LOG_LEVEL_WARN) console_message(prefix + "the source ended");
    return 0;
  }
  if (level < g_threshold) return 0;
  const char *kind = level >= LOG_LEVEL_ERR    ? "error"
                     : level >= LOG_LEVEL_WARN ? "warning"
                                               : "info";
  const std::string named = prefix == "framewatch: " ? "" : prefix;
  console_message(named + "framepipe " + kind + ": " + (message ? message : ""));
  return 0;
}

constexpr size_t kCameraLogs = 64;

std::mutex g_camera_logs_mutex;
std::array<std::string, kCameraLogs> g_camera_log_names;  // empty: free; guarded by the mutex
size_t g_next_camera_log = 0;  // where the search for a free one starts; guarded by the mutex

template <size_t Slot>
int32_t camera_log(int32_t level, const char *message) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_camera_logs_mutex);
    name = g_camera_log_names[Slot];
  }
  return log_with_prefix(name.empty() ? "framewatch: " : "framewatch: " + name + ": ", level,
                         message);
}

template <size_t... Slots>
constexpr std::array<int32_t (*)(int32_t, const char *), sizeof...(Slots)> camera_logs(
    std::index_sequence<Slots...>) {
  return {{&camera_log<Slots>...}};
}

constexpr auto kCameraLogCallbacks = camera_logs(std::make_index_sequence<kCameraLogs>{});

}  // namespace

int32_t console_log(int32_t level, const char *message) {
  return log_with_prefix("framewatch: ", level, message);
}

CameraLog::CameraLog(const std::string &camera) {
  if (camera.empty()) return;
  std::lock_guard<std::mutex> lock(g_camera_logs_mutex);
  // Round the set, so that a callback given back is lent again as late as
  // possible (a read thread that outlived its stream may still hold it).
  for (size_t i = 0; i < kCameraLogs; ++i) {
    const size_t slot = (g_next_camera_log + i) % kCameraLogs;
    if (!g_camera_log_names[slot].empty()) continue;
    g_camera_log_names[slot] = camera;
    g_next_camera_log = (slot + 1) % kCameraLogs;
    slot_ = static_cast<int>(slot);
    return;
  }
}

CameraLog::~CameraLog() {
  if (slot_ < 0) return;
  std::lock_guard<std::mutex> lock(g_camera_logs_mutex);
  g_camera_log_names[static_cast<size_t>(slot_)].clear();
}

int32_t (*CameraLog::callback() const)(int32_t, const char *) {
  return slot_ < 0 ? console_log : kCameraLogCallbacks[static_cast<size_t>(slot_)];
}

}  // namespace framewatch
