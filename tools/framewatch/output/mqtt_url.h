// Where framewatch publishes over MQTT: the broker URL and the topics under
// its prefix. Pure text handling; the connection lives in mqtt_publisher.h.
#ifndef FRAMEWATCH_MQTT_URL_H
#define FRAMEWATCH_MQTT_URL_H

#include <cstdint>
#include <string>

namespace framewatch {

// mqtt://[user[:password]@]host[:port][/prefix] or mqtts://... (TLS).
struct MqttAddress {
  bool tls = false;
  std::string user;      // empty: no user name is sent
  std::string password;  // empty with a user: the user name alone is sent
  bool has_password = false;
  std::string host;                   // a name, an IPv4 address or an IPv6 address without brackets
  int32_t port = 1883;                // 1883 for mqtt://, 8883 for mqtts:// unless given
  std::string prefix = "framewatch";  // topic levels before the camera, never empty
};

// What --mqtt and its companion options ask for.
struct MqttSettings {
  std::string url;      // mqtt://... or mqtts://...
  std::string ca_file;  // mqtts only: trusted CA certificates (PEM); empty: the system's store
  int64_t queue_limit = 10000;  // events held while the broker cannot take them
  bool snapshots = false;       // publish each event's PNG on <camera>/snapshot
};

// Parses `url`; user, password and prefix may hold %XX escapes. An '@' after
// the first '/' is refused: it is either a '/' in the password or an '@' in
// the prefix, each to be written %2F or %40 (taking either reading would send
// a password as a topic or log in with a prefix). On failure *error says what
// is wrong, with the URL masked as every source is (shown_source), and *out
// is left unchanged.
bool parse_mqtt_url(const std::string &url, MqttAddress *out, std::string *error);

// A camera's name as one topic level: never empty, without '/', '+' or '#'.
std::string mqtt_camera_level(const std::string &camera);

// <prefix>/<camera>/<leaf>; `leaf` is "events", "status" or "snapshot".
std::string mqtt_topic(const MqttAddress &address, const std::string &camera, const char *leaf);

}  // namespace framewatch

#endif
