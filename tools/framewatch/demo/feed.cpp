#include "demo/feed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "storage/wall_time.h"

namespace framewatch {
namespace {

// The same boundary appears in the response's Content-Type, before each part and in the closing
// marker.
constexpr char kBoundary[] = "framewatchframe";
constexpr int kPollMs = 50;

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a closed peer give an
// error instead of SIGPIPE. EINTR is retried, and an error or zero-byte send returns false.
bool send_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool send_part(int fd, const std::vector<uint8_t> &jpeg) {
  std::string head =
      std::string("--") + kBoundary +
      "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n";
  return send_all(fd, head.data(), head.size()) && send_all(fd, jpeg.data(), jpeg.size()) &&
         send_all(fd, "\r\n", 2);
}

// Reads the request head (up to the blank line), at most 8 KiB, 5 s.
bool read_request(int fd, const std::atomic<bool> &stopping) {
  std::string head;
  char buffer[1024];
  // The counter adds 50 per round, so the limit is about 100 rounds rather than measured time. A
  // head counts only once its blank line arrives, and only a GET is accepted.
  for (int waited = 0; waited < 5000 && !stopping; waited += kPollMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
    if (head.find("\r\n\r\n") != std::string::npos) return head.rfind("GET ", 0) == 0;
    if (head.size() > 8192) return false;
  }
  return false;
}

}  // namespace

MjpegFeed::MjpegFeed(std::vector<std::vector<uint8_t>> pictures, int32_t interval_ms,
                     int32_t lead_in)
    : pictures_(std::move(pictures)), interval_ms_(interval_ms), lead_in_(lead_in) {}

MjpegFeed::~MjpegFeed() { stop(); }

bool MjpegFeed::start(std::string *error) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    *error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  // The thread starts only after port_ is set, so url() is usable as soon as start returns true.
  acceptor_ = std::thread(&MjpegFeed::accept_loop, this);
  return true;
}

void MjpegFeed::stop() {
  // The order matters: the acceptor is joined first so no thread is added afterwards. The list is
  // swapped out under the lock and joined outside it, because serve takes the same mutex at its
  // end. A second call, such as the destructor's, finds nothing to join and no socket open.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread &t : connections) t.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

std::string MjpegFeed::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/scene.mjpg";
}

std::vector<int64_t> MjpegFeed::send_times() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return best_times_;
}

void MjpegFeed::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Each connection thread owns the client descriptor and closes it.
    connections_.emplace_back(&MjpegFeed::serve, this, client);
  }
}

void MjpegFeed::serve(int client) {
  std::vector<int64_t> times;
  bool ok = read_request(client, stopping_);
  if (ok) {
    std::string head =
        std::string("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=") +
        kBoundary + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    ok = send_all(client, head.data(), head.size());
  }
  // The lead-in is sent at once, before the pacing clock starts, and is skipped when there are no
  // pictures.
  for (int32_t i = 0; ok && i < lead_in_ && !pictures_.empty(); ++i)
    ok = send_part(client, pictures_[0]);
  // Picture k is due at start + k * interval: with 100 ms, picture 3 goes at 300 ms. Sleeps are
  // capped at kPollMs so a stop is noticed promptly.
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; ok && k < pictures_.size() && !stopping_; ++k) {
    const auto due =
        start + std::chrono::milliseconds(int64_t{interval_ms_} * static_cast<int64_t>(k));
    while (!stopping_ && std::chrono::steady_clock::now() < due)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          due - std::chrono::steady_clock::now(), std::chrono::milliseconds(kPollMs)));
    // The wall clock is read just before each send, so the times can be compared with event times.
    times.push_back(wall_clock_ms());
    ok = send_part(client, pictures_[k]);
  }
  std::string closing = std::string("--") + kBoundary + "--\r\n";
  // The closing boundary is sent only when every part went out.
  if (ok) send_all(client, closing.data(), closing.size());
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a longer run replaces the kept times; on equal length the earlier-finishing connection's
  // times stay.
  if (times.size() > best_times_.size()) best_times_ = std::move(times);
}

}  // namespace framewatch
