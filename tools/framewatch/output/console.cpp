#include "output/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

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

int32_t console_log(int32_t level, const char *message) {
  if (is_normal_end(message)) {
    if (g_threshold <= LOG_LEVEL_WARN) console_message("framewatch: the source ended");
    return 0;
  }
  if (level < g_threshold) return 0;
  const char *kind = level >= LOG_LEVEL_ERR    ? "error"
                     : level >= LOG_LEVEL_WARN ? "warning"
                                               : "info";
  console_message(std::string("framepipe ") + kind + ": " + (message ? message : ""));
  return 0;
}

}  // namespace framewatch
