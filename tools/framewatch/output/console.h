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

}  // namespace framewatch

#endif
