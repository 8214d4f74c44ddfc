/*
 * Runs a child whose standard output and error go to pipes read by a background thread, so tests
 * can wait on output as it arrives. start forks and execs, then hands the pipes' read ends to
 * collect, which appends under mutex_ and notifies changed_; wait_for sleeps on changed_ and tests
 * its predicate again on each wake. finish reaps the child and joins the reader, so out() and
 * err() are complete afterwards, and the destructor kills and finishes a child still running.
 */
#include "live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

LiveProcess::~LiveProcess() {
  if (pid_ > 0) {
    // SIGCONT resumes a child a test may have stopped; finish then reaps it and joins the reader
    // thread, which must not be left joinable.
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    finish(10000);
  }
}

bool LiveProcess::start(const std::vector<std::string> &argv) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these descriptors from passing through exec; the dup2 copies in the child do
  // not carry the flag, so its standard output and error survive exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : out_pipe) close(fd);
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return false;
  }
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; finish then reports 127.
    _exit(127);
  }
  // The parent closes its write ends so the reader sees end of file once the child's copies close.
  close(out_pipe[1]);
  close(err_pipe[1]);
  reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { collect(out, err); });
  return true;
}

void LiveProcess::collect(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    // Waits with no timeout and simply retries after an interrupted poll; entries whose fd is -1
    // are skipped by poll.
    if (poll(fds, 2, -1) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP with no data left makes read return 0, which closes that pipe; the loop ends when
      // both are closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // ended_ lets wait_for stop early once no more output can come.
  ended_ = true;
  changed_.notify_all();
}

bool LiveProcess::wait_for(
    const std::function<bool(const std::string &, const std::string &)> &pred, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // pred runs with mutex_ held and sees the buffers directly, so it must not call out() or err(),
  // which take the same lock.
  while (!pred(out_, err_)) {
    if (ended_) return false;
    // At the deadline pred is tested one last time before giving up.
    if (changed_.wait_until(lock, until) == std::cv_status::timeout) return pred(out_, err_);
  }
  return true;
}

bool LiveProcess::wait_for_line(const std::vector<std::string> &parts, int timeout_ms) {
  return wait_for(
      [&](const std::string &out, const std::string &) { return !lines_with(out, parts).empty(); },
      timeout_ms);
}

void LiveProcess::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int LiveProcess::finish(int timeout_ms) {
  if (pid_ <= 0) return exit_code_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  pid_t done = 0;
  // Polls waitpid with WNOHANG, using changed_ only as a 20 ms sleep; past the deadline the child
  // is killed and reaped with a blocking wait, and status -1 makes the result -1.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      done = waitpid(pid_, &status, 0);
      status = -1;
      break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (reader_.joinable()) reader_.join();
  // A child ended by a signal gives -1; clearing pid_ makes later calls return the stored code.
  exit_code_ = done == pid_ && status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return exit_code_;
}

std::string LiveProcess::out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string LiveProcess::err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

std::vector<std::string> lines_with(const std::string &text,
                                    const std::vector<std::string> &parts) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // only whole lines
    const std::string line = text.substr(start, end - start);
    bool all = true;
    // An empty parts list matches every whole line.
    for (const std::string &part : parts) all = all && line.find(part) != std::string::npos;
    if (all) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}
