/*
 * Turns one captured frame and its tracked objects into the shared, read-only frame the web view
 * shows, and a camera's status into the state the API reports. Neither function keeps state;
 * live_state takes the current time from its caller.
 */
#include "watch/live_view.h"

#include <framepipe.h>
#include <tracksift.h>

#include <algorithm>

namespace framewatch {

std::shared_ptr<const web::LiveFrame> live_frame(const FrameData &frame,
                                                 const TrackSiftObject *objects, int32_t count) {
  auto live = std::make_shared<web::LiveFrame>();
  live->time_ms = frame.timestamp;
  live->width = frame.width;
  live->height = frame.height;
  // The picture is read as packed RGB at 3 bytes a pixel, and the product is taken in size_t; for
  // example, 1920x1080 copies 6220800 bytes.
  live->rgb.assign(frame.picture,
                   frame.picture + static_cast<size_t>(frame.width) * frame.height * 3);
  const double w = frame.width, h = frame.height;
  for (int32_t i = 0; i < count; ++i) {
    const TrackSiftBox &b = objects[i].box;
    // For example, a box with left 480 and right 960 in a 1920-wide frame gives x 0.25 and width
    // 0.25.
    live->boxes.push_back(web::LiveBox{b.left / w, b.top / h, (b.right - b.left) / w,
                                       (b.bottom - b.top) / h, objects[i].track});
  }
  return live;
}

web::CameraState live_state(const CameraStatus &status, bool lagging, int64_t reopenings,
                            const std::string &shown_source, int64_t now_ms) {
  web::CameraState state;
  if (status.state == "opening" || (status.state.empty() && status.frames == 0))
    state.state = "starting";
  else if (!status.state.empty())
    state.state = "lost";
  else
    state.state = lagging ? "lagging" : "online";
  state.source = shown_source;
  state.fps = status.delivered_fps;
  state.lag_s =
      status.last_frame_ms > 0 ? std::max<int64_t>(0, now_ms - status.last_frame_ms) / 1000.0 : 0;
  state.frames = status.frames;
  state.reconnects = reopenings;
  state.recording = status.recording;
  return state;
}

}  // namespace framewatch
