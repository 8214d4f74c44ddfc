// The live bodies: multipart MJPEG of a camera's frames and server-sent
// events. Each keeps at most one frame or one batch of events: a viewer that
// reads slowly is sent the newest frame when it is ready, never a queue.
#ifndef FRAMEWATCH_WEB_LIVE_STREAMS_H
#define FRAMEWATCH_WEB_LIVE_STREAMS_H

#include <cstdint>
#include <memory>

#include "http_reply.h"

namespace framewatch::web {

class LiveHub;

constexpr char kMjpegBoundary[] = "framewatchframe";

// Frames of `camera` as JPEGs at most `width` wide at `quality` (1..100),
// at most `max_fps` a second (0: every frame). Counts as a viewer while alive.
std::unique_ptr<BodySource> make_mjpeg_source(LiveHub *hub, size_t camera, int width, int quality,
                                              int max_fps);

// Events as they are published ("event: event", id and the event's JSON), the
// boxes of every camera's newest frame ("event: boxes") and a comment every
// 15 s so proxies keep the connection. Starts after event `last_id` when it
// is still kept (a reconnecting page's Last-Event-ID), else with the last 20
// events kept, so a page opened now shows what just happened.
std::unique_ptr<BodySource> make_event_source(LiveHub *hub, uint64_t last_id);

}  // namespace framewatch::web

#endif
