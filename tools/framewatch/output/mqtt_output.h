// framewatch's events on their way to an MQTT broker: starts the publisher a
// command's options ask for, hands it each printed event and reports the
// outcome when the command ends.
#ifndef FRAMEWATCH_MQTT_OUTPUT_H
#define FRAMEWATCH_MQTT_OUTPUT_H

#include <memory>
#include <string>

#include "output/event.h"
#include "output/mqtt_publisher.h"

namespace framewatch {

class MqttOutput {
 public:
  // Null when settings.url is empty (no --mqtt) or the publisher cannot start;
  // *ok is false only in the second case, after the reason was printed.
  // `camera` is the topic level; `label`, when set, names the camera in the
  // messages ("framewatch: <label>: mqtt: ..."), for runs of several cameras.
  static std::unique_ptr<MqttOutput> start(const MqttSettings &settings, const std::string &camera,
                                           bool quiet, bool *ok, const std::string &label = "");

  // One event as printed on standard output (`json`), with its snapshot file.
  void event(const Event &event, const std::string &json);

  // Publishes "offline", gives queued events a few seconds to reach the broker
  // and prints the totals (also with --quiet when events were lost).
  void finish();

  // Events waiting for the broker (see MqttPublisher::waiting).
  int64_t waiting() const { return publisher_.waiting(); }

  ~MqttOutput();

 private:
  MqttOutput(const MqttSettings &settings, const std::string &camera, bool quiet,
             const std::string &label);
  void message(const std::string &line) const;

  std::string label_;
  MqttPublisher publisher_;
  bool quiet_;
  bool snapshots_;
  std::string last_snapshot_;  // the events of a frame share one snapshot: published once
  bool finished_ = false;
};

}  // namespace framewatch

#endif
