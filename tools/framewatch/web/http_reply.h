// An answer as the request handlers make it, before libmicrohttpd sends it:
// a status, a body held whole or read as it is sent, and headers.
#ifndef FRAMEWATCH_WEB_HTTP_REPLY_H
#define FRAMEWATCH_WEB_HTTP_REPLY_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace framewatch::web {

// A body made while it is sent (live pictures, events, a transcode). Read
// from the connection's own thread, which it may block (with a bounded wait).
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Copies up to `max` bytes to `out`: the count, 0 only at the end, or -1 to
  // end the connection without ending the body (it could not be made).
  virtual ssize_t read(char *out, size_t max) = 0;
};

struct Reply {
  unsigned status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<BodySource> source;  // set: the body comes from here, not `body`
  uint64_t source_size = 0;            // with source: its size when known; 0 unknown
  bool streams = false;                // counts against HttpLimits::streams
};

// {"error": message} with `status`.
Reply error_reply(unsigned status, const std::string &message);
// `json` (an encoded JSON value) with 200.
Reply json_reply(std::string json);

}  // namespace framewatch::web

#endif
