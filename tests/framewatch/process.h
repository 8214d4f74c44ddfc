// Runs a program as a child process with its output captured.
#ifndef FRAMEWATCH_TEST_PROCESS_H
#define FRAMEWATCH_TEST_PROCESS_H

#include <string>
#include <vector>

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally (or timed out)
  bool timed_out = false;
  std::string out;
  std::string err;
};

// interrupt_after_ms >= 0: send SIGINT that long after the start.
// stderr_on_terminal: standard error is a pseudo-terminal instead of a pipe.
ProcessResult run_process(const std::vector<std::string> &argv, int timeout_ms = 60000,
                          int interrupt_after_ms = -1, bool stderr_on_terminal = false);

std::string framewatch_exe();
std::vector<std::string> lines_starting_with(const std::string &text, char first);

// A fresh empty folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// ffprobe's count of decodable video frames in a file; -1 when it cannot read it.
int probe_frames(const std::string &path);
std::string probe_codec(const std::string &path);

#endif
