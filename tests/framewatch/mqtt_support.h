// A real MQTT broker and real clients for the tests: Mosquitto started on a
// free 127.0.0.1 port with its own configuration, and mosquitto_sub.
#ifndef FRAMEWATCH_TEST_MQTT_SUPPORT_H
#define FRAMEWATCH_TEST_MQTT_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "output/mqtt_publisher.h"
#include "process.h"

// Mosquitto on 127.0.0.1 with a configuration file of its own in `dir`; its
// sessions and retained messages persist across a stop and a start.
class Broker {
 public:
  // extra_config: more configuration lines (authentication, TLS listener
  // options). log_messages: its log also names every message and
  // acknowledgement (off for loads where that would weigh on the broker).
  Broker(const std::string &dir, const std::string &extra_config = "allow_anonymous true\n",
         bool log_messages = true);
  ~Broker();

  bool start();  // returns once the broker listens
  void stop();   // SIGTERM, then waits for it to save and end
  int port() const { return port_; }
  std::string log() const;  // its messages so far (the current run's)
  // Waits until its log holds `text` at least `count` times; false when it
  // did not within timeout_ms.
  bool wait_log(const std::string &text, int timeout_ms, size_t count = 1) const;

 private:
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<LiveProcess> process_;
};

// The lines an MqttPublisher reports, each with the time it came.
class ReportLog {
 public:
  using Clock = std::chrono::steady_clock;

  framewatch::MqttPublisher::Reporter reporter();
  // Waits up to 60 s for a line holding `part` after the first `skip` lines;
  // *when (when given) is the time it came.
  bool wait_for(const std::string &part, size_t skip = 0, Clock::time_point *when = nullptr);
  size_t count() const;
  std::string text() const;  // every line so far, each ended by '\n'

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;  // guarded by mutex_
};

// A subscriber (mosquitto_sub -v, QoS 1, persistent session `id`) to `topics`.
// Returns once the broker has confirmed the subscription.
std::unique_ptr<LiveProcess> subscribe(const Broker &broker, const std::vector<std::string> &topics,
                                       const std::string &id,
                                       const std::vector<std::string> &extra = {});

// Lines of `text` that start with `prefix`, the prefix removed.
std::vector<std::string> lines_after(const std::string &text, const std::string &prefix);

// The current retained message of `topic`, as mosquitto_sub prints it (without
// a line end); empty when there is none.
std::string retained(const Broker &broker, const std::string &topic,
                     const std::vector<std::string> &extra = {});

#endif
