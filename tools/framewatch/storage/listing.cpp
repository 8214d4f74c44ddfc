/*
 * Turns catalogue rows into one compact JSON line each. An event's line is rebuilt from the JSON
 * stored with it: id, event and camera come first, then every other stored field in its stored
 * order. A segment's line is built field by field, with its path made absolute.
 */
#include "storage/listing.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace framewatch {

namespace {

std::string absolute(const std::string &path) {
  if (path.empty() || path[0] == '/') return path;
  // realpath resolves only a path that exists. When it fails, the path is returned unchanged.
  char *resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

std::string dump(const nlohmann::ordered_json &line) {
  // Invalid UTF-8 is replaced instead of throwing.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string event_listing(const EventRow &event) {
  nlohmann::ordered_json stored = nlohmann::ordered_json::parse(event.line, nullptr, false);
  // The line is parsed without exceptions. A line that is not a JSON object becomes an empty
  // object, leaving only id, event and camera.
  if (!stored.is_object()) stored = nlohmann::ordered_json::object();
  // The stored line's fields, in order, with camera and id where they belong.
  nlohmann::ordered_json line;
  line["id"] = event.id;
  auto kind = stored.find("event");
  line["event"] = kind != stored.end() ? *kind : nlohmann::ordered_json(event.kind);
  line["camera"] = event.camera;
  for (auto it = stored.begin(); it != stored.end(); ++it)
    if (it.key() != "event" && it.key() != "camera" && it.key() != "id") line[it.key()] = *it;
  return dump(line);
}

std::string segment_listing(const SegmentRow &segment) {
  nlohmann::ordered_json line;
  line["id"] = segment.id;
  line["camera"] = segment.camera;
  line["path"] = absolute(segment.path);
  line["start_ms"] = segment.start_ms;
  line["end_ms"] =
      segment.end_ms >= 0 ? nlohmann::ordered_json(segment.end_ms) : nlohmann::ordered_json();
  line["bytes"] = segment.bytes;
  line["frames"] = segment.frames;
  line["events"] = segment.events;
  line["open"] = segment.open;
  return dump(line);
}

}  // namespace framewatch
