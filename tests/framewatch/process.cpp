#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

// A pseudo-terminal pair as {read end (master), write end (slave)}.
bool open_terminal(int ends[2]) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  int slave = grantpt(master) == 0 && unlockpt(master) == 0
                  ? open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC)
                  : -1;
  if (slave < 0) {
    close(master);
    return false;
  }
  ends[0] = master;
  ends[1] = slave;
  return true;
}

}  // namespace

LiveProcess::~LiveProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    finish(10000);
  }
}

bool LiveProcess::start(const std::vector<std::string> &argv, bool stderr_on_terminal) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (stderr_on_terminal ? !open_terminal(err_pipe) : pipe2(err_pipe, O_CLOEXEC) != 0) {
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
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { collect(out, err); });
  return true;
}

void LiveProcess::collect(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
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
  ended_ = true;
  changed_.notify_all();
}

bool LiveProcess::wait_for(
    const std::function<bool(const std::string &, const std::string &)> &pred, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred(out_, err_)) {
    if (ended_) return false;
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
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      timed_out_ = true;
      kill(pid_, SIGKILL);
      done = waitpid(pid_, &status, 0);
      status = -1;
      break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (reader_.joinable()) reader_.join();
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
    for (const std::string &part : parts) all = all && line.find(part) != std::string::npos;
    if (all) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

ProcessResult run_process(const std::vector<std::string> &argv, int timeout_ms,
                          int interrupt_after_ms, bool stderr_on_terminal) {
  ProcessResult result;
  LiveProcess child;
  if (!child.start(argv, stderr_on_terminal)) return result;
  const auto start = std::chrono::steady_clock::now();
  if (interrupt_after_ms >= 0 && interrupt_after_ms < timeout_ms) {
    // Waits for the end of its output or the moment to interrupt it.
    child.wait_for([](const std::string &, const std::string &) { return false; },
                   interrupt_after_ms);
    child.signal(SIGINT);
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  result.exit_code = child.finish(std::max(0, timeout_ms - static_cast<int>(spent)));
  result.timed_out = child.timed_out();
  result.out = child.out();
  result.err = child.err();
  return result;
}

std::string framewatch_exe() { return FRAMEWATCH_EXE; }

std::vector<std::string> lines_starting_with(const std::string &text, char first) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && text[start] == first) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "framewatch-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

namespace {

std::string probe(const std::string &path, const std::string &entry) {
  ProcessResult r = run_process(
      {FFPROBE_EXE, "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=" + entry, "-of", "default=nokey=1:noprint_wrappers=1", path},
      60000);
  if (r.exit_code != 0) return "";
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

}  // namespace

int probe_frames(const std::string &path) {
  std::string text = probe(path, "nb_read_frames");
  return text.empty() || text == "N/A" ? -1 : std::atoi(text.c_str());
}

std::string probe_codec(const std::string &path) { return probe(path, "codec_name"); }
