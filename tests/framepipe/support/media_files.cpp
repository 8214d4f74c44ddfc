// Temporary folders, files, programs and log capture for the media tests.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "media_support.h"

// Passed to posix_spawn below, so each spawned program gets the test process's environment.
extern char **environ;

namespace media_test {

// mkdtemp replaces the trailing six X characters in place, so it needs a writable, NUL-terminated
// copy of the pattern. If it fails, path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/framepipe_media_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // FTW_DEPTH visits a folder's entries before the folder itself, so remove has emptied each
  // folder by the time it reaches it. FTW_PHYS removes a symbolic link itself rather than
  // following it. A nonzero return from remove ends the walk early.
  nftw(
      path_.c_str(),
      [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

namespace {
// Only the most recently constructed LogCapture receives lines, and the callback reads this
// pointer under g_capture_mutex.
LogCapture *g_capture = nullptr;
std::mutex g_capture_mutex;
}  // namespace

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  g_capture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  // Clears the pointer only when this capture is still the active one, so destroying an older
  // capture leaves a newer one receiving lines.
  if (g_capture == this) g_capture = nullptr;
}

// Holds the global mutex for the whole append, so the active capture cannot be destroyed midway.
// With no capture, the line is dropped and 0 is returned.
int32_t LogCapture::callback(int32_t level, const char *message) {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  if (g_capture == nullptr) return 0;
  std::lock_guard<std::mutex> lines_lock(g_capture->mutex_);
  g_capture->lines_.push_back({level, message});
  return 7;
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Both level and text must match the whole line exactly; a substring of a line does not count.
bool LogCapture::contains(int32_t level, const std::string &text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const LogLine &line : lines_) {
    if (line.level == level && line.text == text) return true;
  }
  return false;
}

std::string LogCapture::dump() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const LogLine &line : lines_) all += std::to_string(line.level) + ": " + line.text + "\n";
  return all;
}

int run_program(const std::vector<std::string> &argv, std::string *output) {
  int pipe_fds[2];
  // Both ends are close-on-exec; the child still gets the write end, because dup2 onto stdout
  // gives the new descriptor without that flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a usable path to the program.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or read would never see end-of-file
  // after the child exits.
  close(pipe_fds[1]);
  std::string collected;
  char chunk[65536];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) collected.append(chunk, got);
  close(pipe_fds[0]);
  // A failed spawn returns -1 only after both pipe ends are closed.
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = collected;
  // Yields the exit code for a normal exit and -1 for a child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool run_ffmpeg(const std::vector<std::string> &args) {
  // -y overwrites existing outputs and -nostdin keeps ffmpeg from reading input; success means
  // exit status 0.
  std::vector<std::string> argv{FFMPEG_EXE, "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv) == 0;
}

std::string capture_stderr(const std::function<void()> &body) {
  TempDir dir;
  const std::string path = dir.file("stderr.txt");
  // Flushing before the swap sends earlier buffered output to the real stderr; flushing after body
  // puts all of its output in the file before stderr is restored.
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
  body();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return read_file(path);
}

bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

int64_t file_size(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace media_test
