// The live API's documents: the cameras as JSON and the metrics in the
// Prometheus text format.
#ifndef FRAMEWATCH_WEB_API_VIEWS_H
#define FRAMEWATCH_WEB_API_VIEWS_H

#include <cstdint>
#include <string>

namespace framewatch::web {

class LiveHub;

// [{"name", "state", "source", "fps", "lag_s", "last_event", "last_event_ms",
//   "frames", "reconnects"}, ...] in the configuration's order.
std::string cameras_json(const LiveHub &hub);

// What the server itself counts for /metrics.
struct ServerCounts {
  int64_t streams = 0;          // live pictures and event streams open now
  int64_t auth_failures = 0;    // requests refused for their credentials
  int64_t refused_streams = 0;  // streams refused because of the limit
};

// Per camera (label camera="NAME"): frames delivered, fps, lag, reconnects,
// events by kind, bytes recorded, frames dropped; the process's CPU seconds
// and resident memory; the MQTT queue when there is a broker; the server's
// own counts.
std::string metrics_text(const LiveHub &hub, const ServerCounts &counts);

}  // namespace framewatch::web

#endif
