// Where the web view listens and who may use it: the "http" section of a run
// configuration and the --http option.
#ifndef FRAMEWATCH_WEB_SETTINGS_H
#define FRAMEWATCH_WEB_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auth.h"

namespace framewatch::web {

// What a connection may send and how many there may be.
struct HttpLimits {
  size_t connections = 64;       // at once, over all peers; more are closed unanswered
  size_t per_peer = 32;          // at once from one address
  size_t streams = 32;           // live images and event streams at once; more get 503
  size_t request_bytes = 16384;  // request line and headers together; more get 414 or 431
  size_t body_bytes = 4096;      // a request body (the login form); more get 413
  unsigned idle_seconds = 30;    // a connection that sends nothing this long is closed
};

struct HttpSettings {
  std::string host = "127.0.0.1";  // numeric IPv4 or IPv6 address
  uint16_t port = 8080;            // 0: any free port
  std::vector<User> users;         // empty: no authentication (loopback only)
  std::string tls_cert;            // PEM files; both or neither
  std::string tls_key;
  HttpLimits limits;
};

// "ADDR:PORT" ("[v6]:PORT" for IPv6) into host and port. The address must be
// numeric; a port from 0 to 65535. On failure *error says what is expected.
bool parse_listen(const std::string &text, std::string *host, uint16_t *port, std::string *error);

// Whether a numeric address only reaches this machine (127.0.0.0/8, ::1).
bool is_loopback(const std::string &host);

// The "http" section: {"listen": "...", "users": [{"name", "password_hash"}],
// "tls_cert": "...", "tls_key": "..."}; relative TLS paths are taken from
// `folder`. On failure *place ("http.users[0].name") and *fault are set and
// *out is untouched.
bool read_http_section(const nlohmann::json &value, const std::string &folder, HttpSettings *out,
                       std::string *place, std::string *fault);

// The rule every setting must meet before anything listens: an address that
// is not loopback needs users. False with *error set otherwise.
bool check_http_settings(const HttpSettings &settings, std::string *error);

}  // namespace framewatch::web

#endif
