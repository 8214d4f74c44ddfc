/*
 * Converts between the analysis library's event record and framewatch's, names every kind and
 * writes each event as one JSON line. Picture events are copied field by field into tracksift's
 * record and written by tracksift's own writer, with media time, camera, segment and snapshot
 * passed beside it; source, storage and recording events are built here on tracksift's shared
 * head. Kinds are cast across by number, which holds only because the picture kinds keep
 * tracksift's values.
 */
#include "output/event.h"

#include <nlohmann/json.hpp>

#include "event_json.h"
#include "events.h"

namespace framewatch {
namespace {

// The fields a picture event has in both records; the kinds share their values.
template <typename From, typename To>
To with_picture_fields(const From &from) {
  // Fields not listed (segment, snapshot, camera, media_ms and the source-event fields) keep their
  // defaults in the result.
  To to;
  // The cast is meaningful only for the five picture kinds; framewatch's own kinds have no
  // tracksift counterpart.
  to.kind = static_cast<decltype(to.kind)>(from.kind);
  to.time_ms = from.time_ms;
  to.frame = from.frame;
  to.track = from.track;
  to.box = from.box;
  to.rule = from.rule;
  to.direction = from.direction;
  return to;
}

}  // namespace

Event picture_event(const tracksift::Event &event) {
  return with_picture_fields<tracksift::Event, Event>(event);
}

// Kinds that exist only in framewatch are named here; the rest fall to tracksift, looked up by the
// shared number.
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
    case EventKind::StorageFull:
      return "storage_full";
    case EventKind::StorageOk:
      return "storage_ok";
    case EventKind::RecordingPaused:
      return "recording_paused";
    case EventKind::RecordingResumed:
      return "recording_resumed";
    default:
      return tracksift::event_name(static_cast<tracksift::EventKind>(kind));
  }
}

bool is_source_event(EventKind kind) {
  return kind == EventKind::SourceLost || kind == EventKind::SourceRestored ||
         kind == EventKind::Lagging || kind == EventKind::CaughtUp ||
         kind == EventKind::StorageFull || kind == EventKind::StorageOk ||
         kind == EventKind::RecordingPaused || kind == EventKind::RecordingResumed;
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
  // Reached only when `reason` holds a value outside the enum.
  return "unknown";
}

std::string event_to_json(const Event &event) {
  // A picture event keeps tracksift's line, so both programs print picture events the same way.
  if (!is_source_event(event.kind)) {
    tracksift::EventPlace place;
    place.media_ms = event.media_ms;
    place.camera = event.camera;
    place.segment = event.segment;
    place.snapshot = event.snapshot;
    return tracksift::event_to_json(with_picture_fields<Event, tracksift::Event>(event), place);
  }
  using Json = nlohmann::ordered_json;
  Json line;
  tracksift::put_event_head(&line, event_name(event.kind), event.camera, event.time_ms,
                            event.media_ms);
  if (event.kind == EventKind::SourceLost) line["reason"] = loss_reason_name(event.reason);
  if (event.kind == EventKind::RecordingPaused) line["reason"] = event.failure;
  if (event.kind == EventKind::Lagging || event.kind == EventKind::CaughtUp)
    line["age_ms"] = event.age_ms;
  if (event.kind == EventKind::StorageFull || event.kind == EventKind::StorageOk)
    line["free_bytes"] = event.free_bytes >= 0 ? Json(event.free_bytes) : Json();
  // Compact, no indentation; invalid UTF-8, possible in failure text from framepipe, is replaced
  // instead of throwing.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace framewatch
