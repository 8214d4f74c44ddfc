// The catalogue's rows as the query commands print them: one JSON line each,
// for scripts.
#ifndef FRAMEWATCH_STORAGE_LISTING_H
#define FRAMEWATCH_STORAGE_LISTING_H

#include <string>

#include "storage/catalogue.h"

namespace framewatch {

// The event's line as it was printed, with "camera" (added when the line
// has none) and "id" (the catalogue's).
std::string event_listing(const EventRow &event);

// {"id", "camera", "path" (absolute), "start_ms", "end_ms" (null unknown),
//  "bytes", "frames", "events", "open"}.
std::string segment_listing(const SegmentRow &segment);

}  // namespace framewatch

#endif
