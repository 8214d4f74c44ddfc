/*
 * Starts the camgrabd server the way its client would and talks to it from the test process. The
 * constructor makes two pipes and, when asked, a block file sized with ftruncate and mapped
 * shared, then forks the server with the pipe ends and block path as arguments and its standard
 * error sent to a temporary file. send writes a request and gathers reply bytes up to a NUL.
 * waitForExit and running reap the child once and cache its status in exitStatus_, where -2 means
 * not yet reaped. The destructor closes both pipes before waiting, so the server sees end of file
 * and can exit.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Bounds each poll for reply bytes and each wait for the child to exit: 10 s.
constexpr int kWaitMilliseconds = 10000;

std::string temporaryPath(const char *stem) {
  std::string pattern = std::string("/tmp/") + stem + "XXXXXX";
  // mkstemp creates the empty file and fills in the name; only the name is kept.
  int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}

pid_t spawn(const std::vector<std::string> &arguments, const std::string &errorPath,
            const std::vector<int> &keep) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int err = open(errorPath.c_str(), O_WRONLY | O_TRUNC);
  if (err >= 0) dup2(err, 2);
  // Closes every descriptor from 3 to 255 except the kept ones, so the server starts with only its
  // pipe ends besides standard input, output and error.
  for (int fd = 3; fd < 256; ++fd) {
    bool kept = false;
    for (int k : keep) kept = kept || k == fd;
    if (!kept) close(fd);
  }
  std::vector<char *> argv;
  for (const auto &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only if execv fails; _exit skips the forked copy's atexit handlers and stdio buffers.
  _exit(127);
}

int waitStatus(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Polls without blocking every 2 ms; an exit by signal gives -1, and past the deadline the
    // child is killed with SIGKILL, reaped, and -1 returned.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ServerProcess::ServerProcess(const Options &options) : errorPath_(temporaryPath("camgrabd-err")) {
  std::vector<std::string> arguments = {options.program, options.verbose};
  int requestPipe[2], responsePipe[2];
  // O_CLOEXEC keeps the client's ends out of the child; the server's two ends have it cleared just
  // before the fork.
  if (pipe2(requestPipe, O_CLOEXEC) || pipe2(responsePipe, O_CLOEXEC)) std::abort();
  // The server's ends lose close-on-exec in the child only.
  arguments.push_back(std::to_string(requestPipe[0]));
  arguments.push_back(std::to_string(responsePipe[1]));
  if (options.withBlock) {
    blockPath_ = temporaryPath("camgrabd-block");
    int fd = open(blockPath_.c_str(), O_RDWR);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(options.blockFileSize))) std::abort();
    mappedSize_ = options.blockFileSize;
    if (mappedSize_) {
      // MAP_SHARED so the server's writes through its own mapping show in block_; a zero size
      // skips mmap and leaves block_ null.
      void *map = mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map == MAP_FAILED) std::abort();
      block_ = static_cast<uint8_t *>(map);
    }
    close(fd);
    arguments.push_back(blockPath_);
  }
  fcntl(requestPipe[0], F_SETFD, 0);
  fcntl(responsePipe[1], F_SETFD, 0);
  pid_ = spawn(arguments, errorPath_, {requestPipe[0], responsePipe[1]});
  // The parent drops the server's ends, so closing requestFd_ gives the server end of file and a
  // dead server gives end of file on responseFd_.
  close(requestPipe[0]);
  close(responsePipe[1]);
  requestFd_ = requestPipe[1];
  responseFd_ = responsePipe[0];
}

ServerProcess::~ServerProcess() {
  closeRequests();
  closeResponses();
  waitForExit();
  if (block_) munmap(block_, mappedSize_);
  if (!blockPath_.empty()) unlink(blockPath_.c_str());
  unlink(errorPath_.c_str());
}

std::string ServerProcess::send(const std::string &request) {
  if (write(requestFd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    return "";
  std::string response;
  if (responseFd_ < 0) return response;
  // Reads until the last byte received is NUL; a poll timeout or end of file stops early and
  // returns what arrived so far.
  while (response.empty() || response.back() != '\0') {
    pollfd ready = {responseFd_, POLLIN, 0};
    if (poll(&ready, 1, kWaitMilliseconds) <= 0) break;
    char bytes[8192];
    ssize_t got = read(responseFd_, bytes, sizeof bytes);
    if (got <= 0) break;
    response.append(bytes, static_cast<size_t>(got));
  }
  return response;
}

int32_t ServerProcess::blockInt(size_t offset) const { return CGD_blockWord(block_, offset); }

void ServerProcess::setBlockInt(size_t offset, int32_t value) {
  CGD_setBlockWord(block_, offset, value);
}

void ServerProcess::closeRequests() {
  if (requestFd_ >= 0) close(requestFd_);
  requestFd_ = -1;
}

void ServerProcess::closeResponses() {
  if (responseFd_ >= 0) close(responseFd_);
  responseFd_ = -1;
}

// True only if the next read within the timeout returns end of file; a pending reply byte or a
// timeout gives false.
bool ServerProcess::responsesAtEnd() {
  pollfd ready = {responseFd_, POLLIN, 0};
  if (poll(&ready, 1, kWaitMilliseconds) <= 0) return false;
  char byte;
  return read(responseFd_, &byte, 1) == 0;
}

int ServerProcess::waitForExit() {
  // Reaps at most once; later calls return the cached status.
  if (exitStatus_ == -2 && pid_ > 0) exitStatus_ = waitStatus(pid_);
  return exitStatus_;
}

bool ServerProcess::running() {
  if (exitStatus_ != -2) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

std::string ServerProcess::errorText() const { return readFile(errorPath_); }

int runWithArguments(const std::string &program, const std::vector<std::string> &arguments,
                     std::string *printed) {
  std::string errorPath = temporaryPath("camgrabd-err");
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // An empty keep list leaves the program only descriptors 0 to 2.
  int status = waitStatus(spawn(all, errorPath, {}));
  *printed = readFile(errorPath);
  unlink(errorPath.c_str());
  return status;
}
