// Finding, starting and ending camera server processes.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "camlink_internal.h"

namespace camlink {

namespace {

// Descriptor numbers the server gets for its two pipes (its command line
// names them); everything above them is closed in the server.
constexpr int kServerRequestFd = 3;
constexpr int kServerReplyFd = 4;
constexpr int kFirstFreeFd = 5;

std::mutex g_path_mutex;
std::string g_server_path_override;
std::atomic<int32_t> g_server_verbose{0};

// Debian 12's <sys/pidfd.h> lacks C++ linkage guards; call the kernel directly.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int send_pidfd_signal(int pidfd, int signal_number) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0));
}

bool is_executable_file(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Directory of the loaded camlink library, symbolic links resolved.
std::string library_directory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&clkListDevices), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return std::string();
  char *slash = strrchr(resolved, '/');
  if (slash == nullptr) return std::string();
  *slash = '\0';
  return resolved;
}

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Moves a descriptor to kFirstFreeFd or above, so that placing the server's
// pipes at 3 and 4 cannot overwrite it.
bool lift_fd(int *fd) {
  if (*fd >= kFirstFreeFd) return true;
  const int lifted = fcntl(*fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
  close(*fd);
  *fd = lifted;
  return lifted >= 0;
}

bool make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (lift_fd(&fds[0]) && lift_fd(&fds[1])) return true;
  close_fd(&fds[0]);
  close_fd(&fds[1]);
  return false;
}

// Spawns the server: standard input from /dev/null, its request pipe as
// descriptor 3, its reply pipe as 4, no other descriptor of ours, default
// signal handling and nothing blocked.
int spawn(const std::string &path, const char *block_path, int request_read, int reply_write,
          pid_t *pid) {
  const std::string verbose = std::to_string(g_server_verbose.load());
  const std::string request_arg = std::to_string(kServerRequestFd);
  const std::string reply_arg = std::to_string(kServerReplyFd);
  char *argv[] = {const_cast<char *>(path.c_str()),        const_cast<char *>(verbose.c_str()),
                  const_cast<char *>(request_arg.c_str()), const_cast<char *>(reply_arg.c_str()),
                  const_cast<char *>(block_path),          nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, request_read, kServerRequestFd);
  posix_spawn_file_actions_adddup2(&actions, reply_write, kServerReplyFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kFirstFreeFd);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int status = posix_spawn(pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

// Waits up to `timeout_ms` for the process behind `pidfd` to end.
bool wait_for_exit(int pidfd, int timeout_ms) {
  return wait_readable(pidfd, monotonic_ms() + timeout_ms);
}

void reap(pid_t pid) {
  // ECHILD: the host reaps children itself or ignores SIGCHLD.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void set_server_path(const char *path) {
  std::lock_guard<std::mutex> lock(g_path_mutex);
  g_server_path_override = path != nullptr ? path : "";
}

void set_server_verbose(int32_t verbose) { g_server_verbose.store(verbose); }

std::string find_server_path() {
  {
    std::lock_guard<std::mutex> lock(g_path_mutex);
    if (!g_server_path_override.empty()) return g_server_path_override;
  }
  const std::string directory = library_directory();
  if (directory.empty()) return std::string();
  for (const char *relative : {"/watchlayer/camgrabd", "/../camgrabd/camgrabd"}) {
    std::string candidate = directory + relative;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::string();
}

bool start_server(const char *block_path, ServerProcess *server, std::string *error) {
  const std::string path = find_server_path();
  if (path.empty()) {
    *error = "camgrabd not found next to libcamlink";
    return false;
  }
  int request_pipe[2], reply_pipe[2];
  if (!make_pipe(request_pipe)) {
    *error = strerror(errno);
    return false;
  }
  if (!make_pipe(reply_pipe)) {
    *error = strerror(errno);
    close_fd(&request_pipe[0]);
    close_fd(&request_pipe[1]);
    return false;
  }
  pid_t pid = -1;
  const int spawn_status = spawn(path, block_path, request_pipe[0], reply_pipe[1], &pid);
  close_fd(&request_pipe[0]);
  close_fd(&reply_pipe[1]);
  if (spawn_status != 0) {
    *error = path + ": " + strerror(spawn_status);
    close_fd(&request_pipe[1]);
    close_fd(&reply_pipe[0]);
    return false;
  }
  server->pid = pid;
  server->pidfd = open_pidfd(pid);
  if (server->pidfd < 0 && errno == ESRCH) server->pid = -1;  // already reaped by the host
  server->request_fd = request_pipe[1];
  server->reply_fd = reply_pipe[0];
  // A full pipe must fail a request rather than block the caller.
  const int flags = fcntl(server->request_fd, F_GETFL);
  if (server->pidfd < 0 || flags < 0 ||
      fcntl(server->request_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = strerror(errno);
    stop_server(server, 0);
    return false;
  }
  return true;
}

void stop_server(ServerProcess *server, int grace_ms) {
  close_fd(&server->request_fd);  // the server ends when it reads end of file
  close_fd(&server->reply_fd);
  if (server->pid <= 0) return;
  bool ended = true;
  if (server->pidfd >= 0) {
    if (!wait_for_exit(server->pidfd, grace_ms)) {
      send_pidfd_signal(server->pidfd, SIGKILL);
      // Bounded even for a process stuck in the kernel; it is then left unreaped.
      ended = wait_for_exit(server->pidfd, kExitGraceMs);
    }
    close_fd(&server->pidfd);
  } else {
    // Only right after a failed start, before the host can have reaped it.
    kill(server->pid, SIGKILL);
  }
  if (ended) reap(server->pid);
  server->pid = -1;
}

}  // namespace camlink
