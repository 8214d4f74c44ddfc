/*
 * Turns events and per-picture object lists into single JSON lines with nlohmann's ordered_json,
 * so keys come out in the order they are set. event_to_json starts from put_event_head's shared
 * head, then adds the frame, track and box, then the keys that depend on the event kind;
 * objects_to_json writes its own head with the same null rule for a negative time.
 */
#include "event_json.h"

#include <nlohmann/json.hpp>

namespace tracksift {

std::string event_to_json(const Event &event, const EventPlace &place) {
  using Json = nlohmann::ordered_json;
  Json line;
  put_event_head(&line, event_name(event.kind), place.camera, event.time_ms, place.media_ms);
  line["frame"] = event.frame;
  line["track"] = event.track;
  line["box"] = {event.box.left, event.box.top, event.box.right, event.box.bottom};
  if (event.kind == EventKind::ObjectEntered || event.kind == EventKind::ObjectLeft)
    line["region"] = event.rule;
  if (event.kind == EventKind::LineCrossed) {
    line["line"] = event.rule;
    line["direction"] = crossing_name(event.direction);
  }
  // Empty strings become null rather than dropping the key, so every event line has both keys.
  line["segment"] = place.segment.empty() ? Json() : Json(place.segment);
  line["snapshot"] = place.snapshot.empty() ? Json() : Json(place.snapshot);
  // Compact output; invalid UTF-8 in the strings, such as camera or rule names, is replaced
  // instead of making dump throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string objects_to_json(int64_t frame, int64_t time_ms, int64_t media_ms,
                            const std::vector<Track> &objects) {
  nlohmann::ordered_json line;
  line["frame"] = frame;
  line["time_ms"] = time_ms >= 0 ? nlohmann::ordered_json(time_ms) : nlohmann::ordered_json();
  if (media_ms >= 0) line["media_ms"] = media_ms;
  line["objects"] = nlohmann::ordered_json::array();
  for (const Track &t : objects)
    line["objects"].push_back({{"track", t.id},
                               {"box", {t.box.left, t.box.top, t.box.right, t.box.bottom}},
                               {"area", t.area}});
  return line.dump();
}

}  // namespace tracksift
