// Child processes for the tests, and the files they leave: one way of
// starting a program (standard input from /dev/null, its output collected as
// it comes), used both to run a program to its end and to watch one while it
// runs, so a test can wait for a line instead of sleeping.
#ifndef FRAMEWATCH_TEST_PROCESS_H
#define FRAMEWATCH_TEST_PROCESS_H

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LiveProcess {
 public:
  LiveProcess() = default;
  ~LiveProcess();  // kills a child still running
  LiveProcess(const LiveProcess &) = delete;
  LiveProcess &operator=(const LiveProcess &) = delete;

  // Starts argv[0] (a path) with standard input from /dev/null.
  // stderr_on_terminal: standard error is a pseudo-terminal instead of a pipe.
  bool start(const std::vector<std::string> &argv, bool stderr_on_terminal = false);
  // Waits until pred(standard output, standard error so far) holds, the child
  // has ended, or timeout_ms passed; returns whether pred held.
  bool wait_for(const std::function<bool(const std::string &out, const std::string &err)> &pred,
                int timeout_ms);
  // Waits for a line of standard output that contains every one of `parts`.
  bool wait_for_line(const std::vector<std::string> &parts, int timeout_ms);
  void signal(int sig);
  // Waits for the end (SIGKILL after timeout_ms); returns the exit status, or
  // -1 when it did not exit normally.
  int finish(int timeout_ms);
  // Whether finish had to kill the child.
  bool timed_out() const { return timed_out_; }

  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  void collect(int out_fd, int err_fd);

  pid_t pid_ = -1;
  int exit_code_ = -1;
  bool timed_out_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;  // guarded by mutex_
  bool ended_ = false;     // both pipes closed; guarded by mutex_
};

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally (or timed out)
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs a program to its end. interrupt_after_ms >= 0: send SIGINT that long
// after the start. stderr_on_terminal: as for LiveProcess::start.
ProcessResult run_process(const std::vector<std::string> &argv, int timeout_ms = 60000,
                          int interrupt_after_ms = -1, bool stderr_on_terminal = false);

std::string framewatch_exe();
// Lines of `text` that start with `first`.
std::vector<std::string> lines_starting_with(const std::string &text, char first);
// Whole lines of `text` (ended by '\n') that contain every one of `parts`.
std::vector<std::string> lines_with(const std::string &text, const std::vector<std::string> &parts);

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
