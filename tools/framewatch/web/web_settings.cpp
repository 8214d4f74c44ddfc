/*
 * Reads and checks the "http" section of a run configuration. read_http_section walks the
 * section's keys, passing "listen" to parse_listen and "users" to read_users, and builds a local
 * HttpSettings that is moved into *out only when every key passes. *place names the key being
 * read, so a fault can point at it. check_http_settings is a separate step that applies the
 * loopback-or-users rule to finished settings.
 */
#include "web_settings.h"

#include <arpa/inet.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "request_parse.h"

namespace framewatch::web {

namespace {

constexpr char kListenForm[] =
    "expected \"ADDR:PORT\" with a numeric address (\"[ADDR]:PORT\" for IPv6)";

// The buffer fits an IPv6 address, the larger of the two; only the return value matters.
bool numeric_address(const std::string &host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool read_users(const nlohmann::json &value, std::vector<User> *out, std::string *place,
                std::string *fault) {
  if (!value.is_array()) {
    *fault = "expected a list of users";
    return false;
  }
  for (size_t i = 0; i < value.size(); ++i) {
    const nlohmann::json &entry = value[i];
    // Built before the entry is checked, so every fault below can name it, as "http.users[2]".
    const std::string at = *place + "[" + std::to_string(i) + "]";
    if (!entry.is_object()) {
      *place = at;
      *fault = "expected an object with \"name\" and \"password_hash\"";
      return false;
    }
    User user;
    // Only name and password_hash are accepted, each as a string; a missing name stays empty and
    // is refused below.
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      if ((it.key() != "name" && it.key() != "password_hash") || !it->is_string()) {
        *place = at + "." + it.key();
        *fault = "expected \"name\" or \"password_hash\" as a string";
        return false;
      }
      (it.key() == "name" ? user.name : user.password_hash) = it->get<std::string>();
    }
    if (user.name.empty() || user.name.size() > 64 || user.name.find(':') != std::string::npos) {
      *place = at + ".name";
      *fault = "expected a name of 1 to 64 characters without ':'";
      return false;
    }
    if (!is_password_hash(user.password_hash)) {
      // The value is never repeated: it may be a password pasted by mistake.
      *place = at + ".password_hash";
      *fault = "expected an Argon2id hash as `framewatch passwd` prints it";
      return false;
    }
    // Linear search over the users already read; the first of two equal names is kept and the
    // second is reported.
    for (const User &other : *out)
      if (other.name == user.name) {
        *place = at + ".name";
        *fault = "duplicate user name";
        return false;
      }
    out->push_back(std::move(user));
  }
  return true;
}

}  // namespace

bool parse_listen(const std::string &text, std::string *host, uint16_t *port, std::string *error) {
  *error = kListenForm;
  // The last colon splits off the port, so IPv6 colons stay in the address: "[::1]:8080" gives
  // "[::1]" and "8080".
  const size_t colon = text.rfind(':');
  // A colon at 0 means no address, as in ":8080".
  if (colon == std::string::npos || colon == 0) return false;
  std::string address = text.substr(0, colon);
  if (address.front() == '[') {
    if (address.size() < 3 || address.back() != ']') return false;
    address = address.substr(1, address.size() - 2);
    if (address.find(':') == std::string::npos) return false;
  } else if (address.find(':') != std::string::npos) {
    return false;
  }
  int64_t number;
  // An empty or signed port fails parse_integer; *host and *port are written only after both
  // checks pass.
  if (!numeric_address(address) || !parse_integer(text.substr(colon + 1), 0, 65535, &number))
    return false;
  *host = address;
  *port = static_cast<uint16_t>(number);
  error->clear();
  return true;
}

bool is_loopback(const std::string &host) {
  unsigned char buffer[16];
  if (inet_pton(AF_INET, host.c_str(), buffer) == 1) return buffer[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), buffer) == 1) {
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // ::1, or an IPv4 loopback address mapped into IPv6.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(buffer, buffer + 16, kLoopback) ||
           (std::equal(buffer, buffer + 12, kMapped) && buffer[12] == 127);
  }
  return false;
}

bool read_http_section(const nlohmann::json &value, const std::string &folder, HttpSettings *out,
                       std::string *place, std::string *fault) {
  *place = "http";
  if (!value.is_object()) {
    *fault = "expected an object";
    return false;
  }
  HttpSettings settings;
  // *place is set before each key is read, so a failing nested reader builds its path from that
  // key.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string &key = it.key();
    *place = "http." + key;
    if (key == "listen") {
      if (!it->is_string() ||
          !parse_listen(it->get<std::string>(), &settings.host, &settings.port, fault)) {
        // parse_listen sets *fault itself; only a non-string value needs the message set here.
        if (!it->is_string()) *fault = kListenForm;
        return false;
      }
    } else if (key == "users") {
      if (!read_users(*it, &settings.users, place, fault)) return false;
    } else if (key == "tls_cert" || key == "tls_key") {
      if (!it->is_string() || it->get<std::string>().empty()) {
        *fault = "expected a non-empty string";
        return false;
      }
      std::string path = it->get<std::string>();
      // Relative paths are joined to folder; with an empty folder they stay relative.
      if (path.front() != '/' && !folder.empty()) path = folder + "/" + path;
      (key == "tls_cert" ? settings.tls_cert : settings.tls_key) = path;
    } else {
      *place = "http";
      // Quoted as JSON in plain ASCII, so the key cannot split the message.
      *fault = "unknown key " +
               nlohmann::json(key).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
      return false;
    }
  }
  // Giving only one of the two is refused.
  if (settings.tls_cert.empty() != settings.tls_key.empty()) {
    *place = "http";
    *fault = "tls_cert and tls_key go together";
    return false;
  }
  *out = std::move(settings);
  return true;
}

bool check_http_settings(const HttpSettings &settings, std::string *error) {
  if (!is_loopback(settings.host) && settings.users.empty()) {
    *error = "http: listening on " + settings.host +
             " reaches other machines, so it needs \"users\" in the \"http\" section "
             "(make a password hash with `framewatch passwd`); or listen on 127.0.0.1";
    return false;
  }
  return true;
}

}  // namespace framewatch::web
