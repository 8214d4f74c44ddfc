// The web view's HTTP server (GNU libmicrohttpd, a thread per connection):
// the page, the live API over a LiveHub, authentication and the limits of
// HttpSettings. Every answer that is not a picture, a stream or the page is
// JSON; faults are {"error": "..."} and never show a path or an internal.
#ifndef FRAMEWATCH_WEB_HTTP_SERVER_H
#define FRAMEWATCH_WEB_HTTP_SERVER_H

#include <cstdint>
#include <memory>
#include <string>

#include "web_settings.h"

namespace framewatch::web {

class LiveHub;
struct Archive;

class WebServer {
 public:
  // Listens as `settings` say (check_http_settings must have passed) and
  // serves from its own threads until stop() or destruction. `hub` and
  // `archive` are borrowed and must outlive the server; archive null: the
  // recordings' endpoints answer 503. Null with *error set when the address
  // cannot be listened on or the TLS files cannot be read.
  static std::unique_ptr<WebServer> start(const HttpSettings &settings, LiveHub *hub,
                                          const Archive *archive, std::string *error);
  ~WebServer();
  WebServer(const WebServer &) = delete;
  WebServer &operator=(const WebServer &) = delete;

  // The port listened on (the one chosen when the settings gave 0).
  uint16_t port() const;
  // Ends every stream (and stops the hub's waits for good) and stops
  // listening; waits for the connections' threads.
  void stop();

  struct Impl;

 private:
  explicit WebServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace framewatch::web

#endif
