// A loopback HTTP server that behaves like a network camera serving JPEG
// parts, or like one that hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "loopback_listener.h"
#include "media_support.h"

namespace media_test {
namespace {

// Bounds how long each polling loop takes to notice stopping_.
constexpr int kPollMs = 20;

}  // namespace

LoopbackServer::LoopbackServer(Mode mode, std::vector<std::string> jpegs, int part_interval_ms,
                               int chunk_bytes, int byte_delay_ms)
    : mode_(mode),
      jpegs_(std::move(jpegs)),
      part_interval_ms_(part_interval_ms),
      chunk_bytes_(chunk_bytes),
      byte_delay_ms_(byte_delay_ms) {
  // When the listener cannot be opened, no acceptor thread starts and the server accepts nothing.
  listener_ = open_loopback_listener(&port_);
  if (listener_ >= 0) acceptor_ = std::thread(&LoopbackServer::serve, this);
}

LoopbackServer::~LoopbackServer() {
  // Set first so the acceptor, send and idle loops each exit within about one poll period. The
  // acceptor is joined before the clients, so no client thread is added during the joins.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard<std::mutex> lock(clients_mutex_);
  for (std::thread &client : clients_) client.join();
  if (listener_ >= 0) close(listener_);
}

std::string LoopbackServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // Polls instead of blocking in accept, so a stop request is noticed. Each connection then gets
    // its own thread and is counted.
    if (poll(&waiting, 1, kPollMs) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    connections_++;
    std::lock_guard<std::mutex> lock(clients_mutex_);
    clients_.emplace_back(&LoopbackServer::serve_client, this, client);
  }
}

// Sends in chunks, pausing between them when the server plays a slow camera.
bool LoopbackServer::send_all(int client, const std::string &bytes) {
  // A chunk size of zero or less sends the whole buffer as one chunk, and the delay follows every
  // chunk.
  const size_t chunk = chunk_bytes_ > 0 ? static_cast<size_t>(chunk_bytes_) : bytes.size();
  for (size_t offset = 0; offset < bytes.size() && !stopping_; offset += chunk) {
    const size_t length = std::min(chunk, bytes.size() - offset);
    size_t sent = 0;
    while (sent < length) {
      // MSG_NOSIGNAL makes a closed peer show up as an error return instead of SIGPIPE.
      const ssize_t n = send(client, bytes.data() + offset + sent, length - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    if (byte_delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(byte_delay_ms_));
  }
  // Returns false when a stop interrupted the send.
  return !stopping_;
}

void LoopbackServer::serve_client(int client) {
  // The request head is read and ignored.
  std::string request;
  // Reads until the blank line that ends the request head, the peer closes, or the server stops.
  while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
    pollfd waiting{client, POLLIN, 0};
    if (poll(&waiting, 1, kPollMs) <= 0) continue;
    char chunk[1024];
    const ssize_t n = recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    request.append(chunk, static_cast<size_t>(n));
  }
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n";
  bool open = true;
  if (mode_ == Mode::kMultipartJpeg) {
    open = send_all(client, head);
    // Cycles through the JPEGs without end until a send fails or the server stops. With no JPEGs,
    // only the head is sent and the connection then idles.
    for (size_t part = 0; open && !jpegs_.empty(); ++part) {
      const std::string &jpeg = jpegs_[part % jpegs_.size()];
      open = send_all(client, "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                  std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(part_interval_ms_));
    }
  } else if (mode_ == Mode::kStallAfterHead) {
    // Stops partway through a part header, with no blank line, so the client keeps waiting for the
    // rest.
    open = send_all(client, head + "--frame\r\nContent-Type: image/jpeg\r\n");
  } else if (mode_ == Mode::kUnauthorized || mode_ == Mode::kNotFound) {
    const char *status = mode_ == Mode::kUnauthorized ? "401 Unauthorized" : "404 Not Found";
    send_all(client, std::string("HTTP/1.0 ") + status +
                         "\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n");
    // Error responses end the connection instead of idling.
    open = false;
  }
  // Silent and stalled peers keep the connection open without a word.
  while (open && !stopping_) {
    pollfd waiting{client, POLLIN, 0};
    // Discards anything the peer sends until it closes or the server stops.
    if (poll(&waiting, 1, kPollMs) > 0) {
      char chunk[256];
      if (recv(client, chunk, sizeof chunk, 0) <= 0) break;
    }
  }
  close(client);
}

int closed_loopback_port() {
  // Stays 0 if no listener could be opened. Otherwise it is a port the system picked whose
  // listener is already closed again.
  int port = 0;
  const int listener = open_loopback_listener(&port);
  if (listener >= 0) close(listener);
  return port;
}

}  // namespace media_test
