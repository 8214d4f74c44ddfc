#include "output/event.h"

#include <nlohmann/json.hpp>

#include "event_json.h"
#include "events.h"

namespace framewatch {
namespace {

tracksift::Event analysis_event(const Event &event) {
  tracksift::Event out;
  out.kind = static_cast<tracksift::EventKind>(event.kind);
  out.time_ms = event.time_ms;
  out.frame = event.frame;
  out.track = event.track;
  out.box = event.box;
  out.rule = event.rule;
  out.direction = event.direction;
  return out;
}

}  // namespace

Event picture_event(const tracksift::Event &event) {
  Event out;
  out.kind = static_cast<EventKind>(event.kind);
  out.time_ms = event.time_ms;
  out.frame = event.frame;
  out.track = event.track;
  out.box = event.box;
  out.rule = event.rule;
  out.direction = event.direction;
  return out;
}

const char *event_name(EventKind kind) {
  switch (kind) {
    case EventKind::SourceLost:
      return "source_lost";
    case EventKind::SourceRestored:
      return "source_restored";
    case EventKind::Lagging:
      return "lagging";
    case EventKind::CaughtUp:
      return "caught_up";
    default:
      return tracksift::event_name(static_cast<tracksift::EventKind>(kind));
  }
}

bool is_source_event(EventKind kind) {
  return kind == EventKind::SourceLost || kind == EventKind::SourceRestored ||
         kind == EventKind::Lagging || kind == EventKind::CaughtUp;
}

const char *loss_reason_name(LossReason reason) {
  switch (reason) {
    case LossReason::Ended:
      return "ended";
    case LossReason::Stalled:
      return "stalled";
    case LossReason::OpenFailed:
      return "open_failed";
  }
  return "unknown";
}

std::string event_to_json(const Event &event) {
  if (!is_source_event(event.kind)) {
    tracksift::EventPlace place;
    place.media_ms = event.media_ms;
    place.camera = event.camera;
    place.segment = event.segment;
    place.snapshot = event.snapshot;
    return tracksift::event_to_json(analysis_event(event), place);
  }
  using Json = nlohmann::ordered_json;
  Json line;
  tracksift::put_event_head(&line, event_name(event.kind), event.camera, event.time_ms,
                            event.media_ms);
  if (event.kind == EventKind::SourceLost) line["reason"] = loss_reason_name(event.reason);
  if (event.kind == EventKind::Lagging || event.kind == EventKind::CaughtUp)
    line["age_ms"] = event.age_ms;
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace framewatch
