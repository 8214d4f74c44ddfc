// Requests and answers on the server's pipes, bounded in time and safe
// against a server that has gone away.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "camlink_internal.h"

namespace camlink {

int64_t monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool wait_readable(int fd, int64_t deadline_ms) {
  struct pollfd entry = {fd, POLLIN, 0};
  for (;;) {
    const int64_t left = deadline_ms - monotonic_ms();
    const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void pause_ms(int ms) {
  struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool send_request(int fd, uint8_t code) {
  // SIGPIPE is blocked for this thread during the write; one the write raises
  // is taken back so that it is never delivered once unblocked.
  sigset_t pipe_signal, previous, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

  ssize_t written;
  do {
    written = write(fd, &code, 1);
  } while (written < 0 && errno == EINTR);
  const int write_error = errno;

  if (written < 0 && write_error == EPIPE && !already_pending) {
    const struct timespec no_wait = {0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = write_error;
  return written == 1;
}

bool read_until_nul(int fd, char *buffer, size_t capacity, size_t *length, int timeout_ms) {
  const int64_t deadline = monotonic_ms() + timeout_ms;
  size_t used = 0;
  while (used == 0 || buffer[used - 1] != '\0') {
    if (used == capacity || !wait_readable(fd, deadline)) return false;
    const ssize_t got = read(fd, buffer + used, capacity - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    used += static_cast<size_t>(got);
    // A NUL that is not the last byte read: more than one answer came.
    if (memchr(buffer, '\0', used - 1) != nullptr) return false;
  }
  *length = used;
  return true;
}

Reply exchange(const ServerProcess &server, uint8_t code, int timeout_ms) {
  if (!send_request(server.request_fd, code)) return Reply::kBroken;
  char answer[8];
  size_t length = 0;
  if (!read_until_nul(server.reply_fd, answer, sizeof answer, &length, timeout_ms))
    return Reply::kBroken;
  if (strcmp(answer, "OK") == 0) return Reply::kOk;
  if (strcmp(answer, "ERR") == 0) return Reply::kError;
  return Reply::kBroken;
}

}  // namespace camlink
