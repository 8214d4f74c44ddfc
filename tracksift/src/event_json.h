// The JSON lines of the analysis: one line per event, one line per analysed
// picture with the objects that count. Hosts print and record these lines as
// they are, so their keys and their order are fixed.
#ifndef TRACKSIFT_EVENT_JSON_H
#define TRACKSIFT_EVENT_JSON_H

#include <cstdint>
#include <string>
#include <vector>

#include "events.h"
#include "tracker.h"

namespace tracksift {

// What a host knows about an event beyond the picture: where the picture
// lies and what was made of it.
struct EventPlace {
  int64_t media_ms = -1;  // the picture's time in a file; -1: the key is left out
  std::string camera;     // the camera's name in a run of several; empty: the key is left out
  std::string segment;    // the recording segment holding the picture; empty: null
  std::string snapshot;   // the picture file written for the event; empty: null
};

// {"event":NAME[,"camera":C],"time_ms":T[,"media_ms":M],"frame":F,"track":ID,
// "box":[l,t,r,b][,"region":R | ,"line":L,"direction":D],"segment":S,
// "snapshot":P}, without the line feed. A time_ms below 0 is printed as null.
std::string event_to_json(const Event &event, const EventPlace &place);

// The objects of one analysed picture, without the line feed:
// {"frame":N,"time_ms":T[,"media_ms":M],"objects":[{"track":id,
// "box":[left,top,right,bottom],"area":pixels},...]}. A time_ms below 0 is
// printed as null; media_ms is left out when below 0.
std::string objects_to_json(int64_t frame, int64_t time_ms, int64_t media_ms,
                            const std::vector<Track> &objects);

// The head every event line starts with: "event", "camera" when set,
// "time_ms" (null below 0) and "media_ms" when at least 0. `line` is an
// nlohmann::ordered_json; a template so that this header needs no JSON header.
template <typename Json>
void put_event_head(Json *line, const char *name, const std::string &camera, int64_t time_ms,
                    int64_t media_ms) {
  (*line)["event"] = name;
  if (!camera.empty()) (*line)["camera"] = camera;
  (*line)["time_ms"] = time_ms >= 0 ? Json(time_ms) : Json();
  if (media_ms >= 0) (*line)["media_ms"] = media_ms;
}

}  // namespace tracksift

#endif
