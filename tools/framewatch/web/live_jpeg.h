// A live frame as JPEG, scaled down to a width, through FFmpeg's encoder.
#ifndef FRAMEWATCH_WEB_LIVE_JPEG_H
#define FRAMEWATCH_WEB_LIVE_JPEG_H

#include <string>

namespace framewatch::web {

struct LiveFrame;

// JPEG bytes of `frame` at most `max_width` pixels wide (never wider than the
// frame, even widths and heights), quality 1 (smallest) to 100 (best). Empty
// when the frame has no picture or the encoder fails.
std::string encode_live_jpeg(const LiveFrame &frame, int max_width, int quality);

}  // namespace framewatch::web

#endif
