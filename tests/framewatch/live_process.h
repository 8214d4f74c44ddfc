// A child process watched while it runs: its output is collected as it comes,
// so a test can wait for a line instead of sleeping.
#ifndef FRAMEWATCH_TEST_LIVE_PROCESS_H
#define FRAMEWATCH_TEST_LIVE_PROCESS_H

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
  bool start(const std::vector<std::string> &argv);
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

  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  void collect(int out_fd, int err_fd);

  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;  // guarded by mutex_
  bool ended_ = false;     // both pipes closed; guarded by mutex_
};

// Lines of `text` that contain every one of `parts`.
std::vector<std::string> lines_with(const std::string &text, const std::vector<std::string> &parts);

#endif
