// A plain HTTP/1.1 client on a socket for the web view's tests: it sends the
// bytes it is given, exactly (no normalising of paths, no header limits), so
// a test can send what a hostile client would.
#ifndef FRAMEWATCH_TEST_HTTP_CLIENT_H
#define FRAMEWATCH_TEST_HTTP_CLIENT_H

#include <cstdint>
#include <map>
#include <string>

struct HttpAnswer {
  int status = 0;                              // 0: no answer (refused, closed, timed out)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // de-chunked
};

// Sends `request` (a whole request, headers and body) to 127.0.0.1:port and
// reads the answer until the server closes or timeout_ms passes.
HttpAnswer http_exchange(uint16_t port, const std::string &request, int timeout_ms = 20000);

// A GET with Connection: close and the extra header lines (each ending "\r\n").
HttpAnswer http_get(uint16_t port, const std::string &target, const std::string &headers = "");

// "Authorization: Basic ...\r\n" for name and password.
std::string basic_header(const std::string &name, const std::string &password);

// A connection kept open to read a stream as it comes.
class HttpStream {
 public:
  HttpStream() = default;
  ~HttpStream();
  HttpStream(const HttpStream &) = delete;
  HttpStream &operator=(const HttpStream &) = delete;

  // Connects and sends a GET; false when the connection fails.
  bool open(uint16_t port, const std::string &target, const std::string &headers = "");
  // Reads until `text` has appeared `count` times in what came so far, the
  // server closes, or timeout_ms passes; returns whether it did. Raw bytes
  // (chunk sizes included).
  bool read_until(const std::string &text, size_t count, int timeout_ms);
  const std::string &received() const { return received_; }
  // Status of the answer's first line, once read; 0 before.
  int status() const;
  void close();

 private:
  int fd_ = -1;
  std::string received_;
};

#endif
