/*
 * Speaks HTTP/1.1 over a new loopback TCP connection for each call: http_exchange connects, writes
 * the request bytes unchanged, reads until the server closes or the deadline passes, then splits
 * the status line, headers and body, de-chunking when Transfer-Encoding says chunked. http_get
 * builds a GET with Connection: close, so the server's close is what ends the read. HttpStream
 * instead keeps one connection open and piles raw bytes into received_, which read_until scans and
 * status parses; its GET omits Connection: close, so the server may keep streaming.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <sodium.h>

namespace {

int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL makes a write to a closed peer
// return an error instead of raising SIGPIPE in the test process, and any zero or negative return
// gives false.
bool send_all(int fd, const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads what is there within the time left; false at the end or the deadline.
bool read_some(int fd, std::string *into, std::chrono::steady_clock::time_point deadline) {
  // The time left is cut to whole milliseconds for poll, so a deadline under 1 ms away counts as
  // passed.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  // A poll timeout or error ends reading, and so does recv returning 0 once the server has closed.
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  into->append(buffer, static_cast<size_t>(n));
  return true;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Each chunk is a hex size line, CRLF, that many bytes and another CRLF; for
// "5\r\nhello\r\n0\r\n\r\n" the size 5 is read at 0, "hello" taken from 3, the next size read at
// 1+2+5+2=10, and that 0 stops the loop.
std::string dechunk(const std::string &body) {
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    const size_t end = body.find("\r\n", at);
    if (end == std::string::npos) break;
    const size_t size = std::strtoul(body.substr(at, end - at).c_str(), nullptr, 16);
    if (size == 0) break;
    out += body.substr(end + 2, size);
    at = end + 2 + size + 2;
  }
  return out;
}

// Reads the number after the first space, so "HTTP/1.1 200 OK" gives 200; text not starting with
// HTTP/, including an empty buffer before any bytes arrive, gives 0.
int status_of(const std::string &text) {
  if (text.compare(0, 5, "HTTP/") != 0) return 0;
  const size_t space = text.find(' ');
  return space == std::string::npos ? 0 : std::atoi(text.c_str() + space + 1);
}

}  // namespace

HttpAnswer http_exchange(uint16_t port, const std::string &request, int timeout_ms) {
  HttpAnswer answer;
  const int fd = connect_to(port);
  if (fd < 0) return answer;
  // A server may answer and close before taking all of a large request.
  send_all(fd, request);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (read_some(fd, &text, deadline)) {
  }
  ::close(fd);
  // Without the blank line that ends the head nothing is parsed, and status stays 0, the no-answer
  // value.
  const size_t head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  answer.status = status_of(text);
  // Header lines begin after the status line; names are lower-cased so a lookup like
  // transfer-encoding matches any case, and leading spaces of values are dropped.
  size_t at = text.find("\r\n") + 2;
  while (at < head_end) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      answer.headers[lower(line.substr(0, colon))] = line.substr(value);
    }
    at = end + 2;
  }
  answer.body = text.substr(head_end + 4);
  // When no such header came, operator[] adds an empty entry, which does not equal chunked.
  if (lower(answer.headers["transfer-encoding"]) == "chunked") answer.body = dechunk(answer.body);
  return answer;
}

HttpAnswer http_get(uint16_t port, const std::string &target, const std::string &headers) {
  return http_exchange(
      port,
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
}

std::string basic_header(const std::string &name, const std::string &password) {
  const std::string pair = name + ":" + password;
  // sodium_base64_encoded_len counts the terminating NUL, so after encoding the string is cut back
  // by strlen to the encoded characters alone.
  std::string encoded(sodium_base64_encoded_len(pair.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(&encoded[0], encoded.size(),
                    reinterpret_cast<const unsigned char *>(pair.data()), pair.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  return "Authorization: Basic " + encoded + "\r\n";
}

HttpStream::~HttpStream() { close(); }

bool HttpStream::open(uint16_t port, const std::string &target, const std::string &headers) {
  close();
  fd_ = connect_to(port);
  return fd_ >= 0 &&
         send_all(fd_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

// found counts overlapping matches by searching again one byte past each, so "aa" in "aaa" counts
// 2.
bool HttpStream::read_until(const std::string &text, size_t count, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto found = [&] {
    size_t n = 0;
    for (size_t at = received_.find(text); at != std::string::npos;
         at = received_.find(text, at + 1))
      if (++n >= count) return true;
    return false;
  };
  while (!found())
    if (fd_ < 0 || !read_some(fd_, &received_, deadline)) return found();
  return true;
}

int HttpStream::status() const { return status_of(received_); }

// Setting fd_ to -1 lets close run any number of times and lets open reuse the object; received_
// is left as it is.
void HttpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
