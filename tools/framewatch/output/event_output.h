// The one way out for the events of a watch, a run's camera or a scan: each
// is tagged with the camera's name, printed on standard output as one JSON
// line, handed to the MQTT broker when there is one, passed to every listener
// and kept in the command's list of events.
#ifndef FRAMEWATCH_OUTPUT_EVENT_OUTPUT_H
#define FRAMEWATCH_OUTPUT_EVENT_OUTPUT_H

#include <functional>
#include <string>
#include <vector>

#include "output/event.h"

namespace framewatch {

class MqttOutput;

class EventOutput {
 public:
  // Called with each event as sent and its JSON line, on the thread that sent it.
  using Listener = std::function<void(const Event &event, const std::string &json)>;

  // `camera`: the name events are tagged with (empty: none). `mqtt`: borrowed,
  // outlives this output; null: no broker. `record`: borrowed, receives every
  // event sent; null: none kept.
  EventOutput(std::string camera, MqttOutput *mqtt, std::vector<Event> *record);

  // Adds an output beside the console and the broker (a catalogue, a view).
  void add_listener(Listener listener);

  // Sends the event everywhere, in this order: standard output, the broker,
  // the listeners, the record.
  void send(Event event);

 private:
  std::string camera_;
  MqttOutput *mqtt_;
  std::vector<Event> *record_;
  std::vector<Listener> listeners_;
};

}  // namespace framewatch

#endif
