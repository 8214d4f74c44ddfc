// What a watched camera hands the web view: its frames with the boxes of the
// objects seen in them, and its state as the API shows it.
#ifndef FRAMEWATCH_WATCH_LIVE_VIEW_H
#define FRAMEWATCH_WATCH_LIVE_VIEW_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/status_board.h"
#include "web/live_hub.h"

struct FrameData;
struct TrackSiftObject;

namespace framewatch {

// A copy of the frame's picture with the objects' boxes as fractions of its size.
std::shared_ptr<const web::LiveFrame> live_frame(const FrameData &frame,
                                                 const TrackSiftObject *objects, int32_t count);

// The status line's view of a camera as the API's: "starting" while it
// opens and until its first frame, "lost" while it is lost or reopening, "lagging" while its frames
// are late, else "online"; the lag is the last frame's age at `now_ms`.
web::CameraState live_state(const CameraStatus &status, bool lagging, int64_t reopenings,
                            const std::string &shown_source, int64_t now_ms);

}  // namespace framewatch

#endif
