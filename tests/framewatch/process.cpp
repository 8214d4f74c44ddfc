#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

ProcessResult run_process(const std::vector<std::string> &argv, int timeout_ms,
                          int interrupt_after_ms, bool stderr_on_terminal) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (stderr_on_terminal ? !open_terminal(err_pipe) : pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : out_pipe) close(fd);
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return result;
  }
  if (pid == 0) {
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
  const auto start = std::chrono::steady_clock::now();
  bool interrupted = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    if (interrupt_after_ms >= 0 && !interrupted && elapsed >= interrupt_after_ms) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (elapsed >= timeout_ms) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd &f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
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
