// Publishes one camera's events, availability and latest snapshot to an MQTT
// broker, without ever holding up the analysis that feeds it.
//
// Topics, under the URL's prefix:
//   <prefix>/<camera>/events    every event's JSON line, QoS 1, not retained
//   <prefix>/<camera>/status    "online", "lost" or "offline", QoS 1, retained;
//                               "offline" is also the connection's last will
//   <prefix>/<camera>/snapshot  the latest event's PNG, QoS 1, retained
//
// Events wait in a bounded queue until the broker has acknowledged them, so a
// broker that goes away costs none of them as long as the queue holds: they
// go out in order once it is back. When the queue is full the oldest event is
// dropped and counted. The connection runs on a thread of its own, which
// reconnects with a doubling delay (1 s up to 30 s).
#ifndef FRAMEWATCH_MQTT_PUBLISHER_H
#define FRAMEWATCH_MQTT_PUBLISHER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/mqtt_url.h"

namespace framewatch {

struct MqttTotals {
  int64_t queued = 0;       // events handed to publish_event
  int64_t delivered = 0;    // events the broker acknowledged
  int64_t dropped = 0;      // events dropped from a full queue
  int64_t undelivered = 0;  // events still queued when the publisher stopped
};

class MqttPublisher {
 public:
  // Receives one line per connection change or fault, for the user's eyes.
  // It is called from the publisher's own thread, and from publish_event's
  // caller when the queue first overflows.
  using Reporter = std::function<void(const std::string &line)>;

  // `camera` names the topic level below the prefix. `verbose`: also report
  // successful connections.
  MqttPublisher(MqttSettings settings, std::string camera, Reporter report, bool verbose);
  ~MqttPublisher();  // stops with no time for delivery
  MqttPublisher(const MqttPublisher &) = delete;
  MqttPublisher &operator=(const MqttPublisher &) = delete;

  // Checks the settings and starts connecting. False, with *error, when the URL
  // or the CA file is unusable; a broker that cannot be reached or refuses the
  // connection is not an error here: it is reported and retried.
  bool start(std::string *error);

  // Queue one event's JSON line. Never waits for the network.
  void publish_event(std::string json);
  // The PNG of the latest event; only the newest waiting one is sent.
  void publish_snapshot(std::vector<uint8_t> png);
  // "online" or "lost" (the source is unreachable but framewatch still runs).
  void set_status(const std::string &status);

  // Publishes "offline", waits up to `grace` for everything queued to be
  // acknowledged, then disconnects. Returns the totals; safe to call twice.
  MqttTotals stop(std::chrono::milliseconds grace);

  const std::string &events_topic() const;
  // Events queued that the broker has not acknowledged yet.
  int64_t waiting() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace framewatch

#endif
