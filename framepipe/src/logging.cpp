// Messages to the host's callback (or standard error) and the codec lock.
#include <stdarg.h>
#include <stdio.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "internal.h"

namespace {
// The innermost ErrorCapture of this thread, or null.
thread_local ErrorCapture *thread_capture = nullptr;
}  // namespace

extern "C" {

pthread_mutex_t AVCODEC_MUTEX = PTHREAD_MUTEX_INITIALIZER;

// Longest message handed to a callback, without the terminator.
constexpr size_t kMaxMessageBytes = 2048;

int32_t log_vmsg(LogCallback log, int32_t level, const char *format, va_list args) {
  if (thread_capture != nullptr && level >= LOG_LEVEL_ERR) {
    char message[kMaxMessageBytes];
    va_list copy;
    va_copy(copy, args);
    vsnprintf(message, sizeof message, format, copy);
    va_end(copy);
    thread_capture->add(message);
  }
  if (log != nullptr) {
    char message[kMaxMessageBytes];
    vsnprintf(message, sizeof message, format, args);
    return log(level, message);
  }
  // Whole message and its newline as one line, even with several threads.
  flockfile(stderr);
  vfprintf(stderr, format, args);
  const int32_t result = fputc('\n', stderr);
  funlockfile(stderr);
  return result;
}

int32_t log_msg(LogCallback log, int32_t level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t result = log_vmsg(log, level, format, args);
  va_end(args);
  return result;
}

// log_err, log_warn and log_info: log_msg at a fixed level.
#define FRAMEPIPE_LEVEL_LOGGER(name, level)                    \
  int32_t name(LogCallback log, const char *format, ...) {     \
    va_list args;                                              \
    va_start(args, format);                                    \
    const int32_t result = log_vmsg(log, level, format, args); \
    va_end(args);                                              \
    return result;                                             \
  }

FRAMEPIPE_LEVEL_LOGGER(log_err, LOG_LEVEL_ERR)
FRAMEPIPE_LEVEL_LOGGER(log_warn, LOG_LEVEL_WARN)
FRAMEPIPE_LEVEL_LOGGER(log_info, LOG_LEVEL_INFO)

// FFmpeg's own log lines can carry a source URL with its user name and
// password (protocol and demuxer errors print it). Everything the host needs
// to know is reported through our messages, with the URL masked, so FFmpeg's
// logging is silenced once, the first time this library touches FFmpeg.
static void set_quiet_level() { av_log_set_level(AV_LOG_QUIET); }

void quiet_ffmpeg_log(void) {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, set_quiet_level);
}

void quiet_ffmpeg_log_under_codec_lock(void) {
  pthread_mutex_lock(&AVCODEC_MUTEX);
  // Formats and codecs register themselves in this FFmpeg: of the old
  // registration step under this lock only the log set-up is left.
  quiet_ffmpeg_log();
  pthread_mutex_unlock(&AVCODEC_MUTEX);
}
}

std::string error_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  av_strerror(error, text, sizeof text);
  return text;
}

ErrorCapture::ErrorCapture() : outer_(thread_capture) { thread_capture = this; }

ErrorCapture::~ErrorCapture() { thread_capture = outer_; }

void ErrorCapture::add(const char *message) {
  if (!text_.empty()) text_ += "; ";
  text_ += message;
}
