// Owners for the FFmpeg objects framewatch makes itself (image encoders and
// scalers): std::unique_ptr<T, Free> releases each through FFmpeg's own call.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace framewatch {

struct CodecContextFree {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct ScalerFree {
  void operator()(SwsContext *s) const { sws_freeContext(s); }
};

}  // namespace framewatch
