/*
 * Fans each event of one camera out to every output in a fixed order: stamps the camera name,
 * builds the JSON once, prints it, hands it to MQTT when present, then to each listener in the
 * order added, and finally appends it to the record if one was given.
 */
#include "output/event_output.h"

#include "output/console.h"
#include "output/mqtt_output.h"

namespace framewatch {

EventOutput::EventOutput(std::string camera, MqttOutput *mqtt, std::vector<Event> *record)
    : camera_(std::move(camera)), mqtt_(mqtt), record_(record) {}

void EventOutput::add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

void EventOutput::send(Event event) {
  event.camera = camera_;
  const std::string json = event_to_json(event);
  console_output(json);
  if (mqtt_) mqtt_->event(event, json);
  for (const Listener &listener : listeners_) listener(event, json);
  if (record_) record_->push_back(std::move(event));
}

}  // namespace framewatch
