// Standard error: library messages and the live status line, which must not
// tear each other apart (messages may come from a stream's read thread).
#ifndef FRAMEWATCH_CONSOLE_H
#define FRAMEWATCH_CONSOLE_H

#include <cstdint>
#include <string>

namespace framewatch {

// Status line on only when standard error is a terminal and `wanted`.
void console_enable_status(bool wanted);
// Replaces the status line (drawn with a carriage return, cleared to the end).
void console_status(const std::string &text);
// Prints one message line, keeping the status line below it.
void console_message(const std::string &line);
// Prints one line on standard output (flushed), keeping the status line,
// which shares the terminal, below it.
void console_output(const std::string &line);
// Clears the status line for good.
void console_finish();

// Library messages below this level are not shown.
void console_set_log_threshold(int32_t level);
// The LogCallback handed to framepipe.
int32_t console_log(int32_t level, const char *message);

// A LogCallback that names a camera of a run in every framepipe message
// ("framewatch: NAME: framepipe error: ...", "framewatch: NAME: the source
// ended"), as its other messages are, for as long as this lives. framepipe's
// callbacks carry no context, so each of a fixed set of callbacks is lent to
// one camera at a time; an unnamed camera, or one beyond the set (more
// than 64 at once), gets console_log.
class CameraLog {
 public:
  explicit CameraLog(const std::string &camera);
  ~CameraLog();  // the callback, should a late message still come, names no camera
  CameraLog(const CameraLog &) = delete;
  CameraLog &operator=(const CameraLog &) = delete;

  int32_t (*callback() const)(int32_t level, const char *message);

 private:
  int slot_ = -1;  // the callback lent; -1: console_log
};

}  // namespace framewatch

#endif
