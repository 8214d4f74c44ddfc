/*
 * Parses the --mqtt URL into an MqttAddress and builds topic names from it. The parser works in
 * order: scheme, the refusal of an '@' after the first '/', the prefix, user information split at
 * the authority's last '@', then the host with an optional bracketed IPv6 address and port. Every
 * failure goes through fail, which masks the URL, and *out is written only once all checks pass.
 * Topics join the prefix, the camera as one safe level, and the leaf.
 */
#include "output/mqtt_url.h"

#include <cctype>
#include <cstdlib>

#include "output/naming.h"

namespace framewatch {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes %XX escapes; false on a broken escape.
bool percent_decode(const std::string &text, std::string *out) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Two characters must follow '%': "%4" at the end fails.
    if (i + 2 >= text.size()) return false;
    int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // "%40" gives 4*16+0 = 64, an '@'.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  *out = decoded;
  return true;
}

bool parse_port(const std::string &text, int32_t *port) {
  // Refusing more than five digits keeps atoi from overflowing before the range check.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  int value = std::atoi(text.c_str());
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// Topic levels to publish under: no wildcards, no empty level, no NUL.
bool valid_prefix(const std::string &prefix) {
  if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/') return false;
  if (prefix.find("//") != std::string::npos) return false;
  // The length 3 keeps the NUL in the set; the literal alone would end before it.
  return prefix.find_first_of(std::string("+#\0", 3)) == std::string::npos;
}

}  // namespace

bool parse_mqtt_url(const std::string &url, MqttAddress *out, std::string *error) {
  auto fail = [&](const std::string &why) {
    *error = "--mqtt: " + why + " in \"" + shown_source(url) + "\"";
    return false;
  };
  MqttAddress address;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    address.tls = true;
    address.port = 8883;
  } else {
    return fail("expected mqtt://[user:password@]host[:port][/prefix] or mqtts://...");
  }
  size_t slash = rest.find('/');
  if (slash != std::string::npos && rest.find('@', slash) != std::string::npos)
    return fail("an '@' after the host: write '/' in the user or password as %2F, '@' as %40");
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) {
    std::string prefix;
    if (!percent_decode(rest.substr(slash + 1), &prefix))
      return fail("a broken %-escape in the prefix");
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!prefix.empty()) {
      if (!valid_prefix(prefix))
        return fail("the topic prefix may not hold '+', '#' or empty levels");
      address.prefix = prefix;
    }
  }
  // No '@' can follow the first '/', so all of the user information lies in the authority.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // The first ':' splits it, so a password may hold ':'; "u:@h" sets has_password with an empty
    // password, unlike "u@h".
    size_t colon = info.find(':');
    address.has_password = colon != std::string::npos;
    if (!percent_decode(info.substr(0, colon), &address.user) ||
        (address.has_password && !percent_decode(info.substr(colon + 1), &address.password)))
      return fail("a broken %-escape in the user or password");
    if (address.user.empty()) return fail("an empty user name");
  }
  std::string port_text;
  // Brackets let an IPv6 host hold colons: "[::1]:1884" gives host "::1" and port "1884".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return fail("an unclosed '[' in the host");
    address.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("unexpected text after the host");
      port_text = after.substr(1);
      if (port_text.empty()) return fail("an empty port");
    }
  } else {
    // Without brackets the first ':' starts the port.
    size_t colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return fail("an empty port");
    }
  }
  if (address.host.empty()) return fail("no host");
  if (!port_text.empty() && !parse_port(port_text, &address.port))
    return fail("a port must be 1 to 65535");
  *out = address;
  return true;
}

std::string mqtt_camera_level(const std::string &camera) {
  std::string level;
  for (char c : camera) level += (c == '/' || c == '+' || c == '#' || c == '\0') ? '_' : c;
  // "a/b" becomes "a_b"; an empty name becomes "camera".
  return level.empty() ? "camera" : level;
}

std::string mqtt_topic(const MqttAddress &address, const std::string &camera, const char *leaf) {
  // The prefix "framewatch", the camera "door/1" and the leaf "events" give
  // "framewatch/door_1/events".
  return address.prefix + "/" + mqtt_camera_level(camera) + "/" + leaf;
}

}  // namespace framewatch
