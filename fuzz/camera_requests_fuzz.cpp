// The camera server's request handling (on the two simulated cameras) with
// any sequence of request codes and any argument words in the shared block,
// served through the same pipes-and-block loop the client drives.
//
// Input: byte 0 gives the number of requests (1..16), the next bytes are the
// request codes, and the rest is copied to the start of the shared block (the
// argument words and the camera name area).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camgrabd_protocol.h"
#include "server.h"
#include "sim/sim_digitizer.h"

namespace {

constexpr size_t kMaxRequests = 16;
constexpr size_t kMaxArguments = 4096;

const std::string &block_path() {
  static const std::string path = [] {
    char name[] = "/tmp/camera-requests-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

// A fresh block: zeros, then the input's argument bytes at its start.
bool reset_block(const uint8_t *arguments, size_t size) {
  const int fd = open(block_path().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, 0) == 0 && ftruncate(fd, CGD_BLOCK_SIZE) == 0;
  ok = ok && pwrite(fd, arguments, size, 0) == static_cast<ssize_t>(size);
  close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The simulated server's cameras, as camgrabd-sim has them.
  static const bool cameras = (simInstallDefaultScenario(), true);
  (void)cameras;
  if (size < 2) return 0;
  const size_t count = std::min<size_t>(1 + data[0] % kMaxRequests, size - 1);
  const uint8_t *codes = data + 1;
  const size_t argument_size = std::min(size - 1 - count, kMaxArguments);
  if (!reset_block(data + 1 + count, argument_size)) return 0;

  // One message per request, as the client's separate writes arrive; the
  // answers fit in the socket buffer, so the server never waits on them.
  int requests[2], answers[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, requests) != 0) return 0;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) {
    close(requests[0]);
    close(requests[1]);
    return 0;
  }
  for (size_t i = 0; i < count; ++i) (void)write(requests[1], codes + i, 1);
  close(requests[1]);

  std::string in = std::to_string(requests[0]), out = std::to_string(answers[1]),
              block = block_path();
  std::string verbose = "0", name = "camgrabd";
  char *argv[] = {name.data(), verbose.data(), in.data(), out.data(), block.data(), nullptr};
  (void)camgrabdMain(5, argv);  // closes the answer end it was given
  close(requests[0]);
  close(answers[0]);
  return 0;
}
