/*
 * Measures a segment file from the file itself. It takes the size from stat, opens the file with
 * libavformat and picks its best video stream. It then reads the packets without decoding them,
 * counting the complete ones and tracking their lowest and highest timestamps. The duration comes
 * from that span. Only a failed stat or packet allocation returns false; any file that fails to
 * open or holds no video returns true with zero frames and *error filled in.
 */
#include "storage/segment_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace framewatch {

namespace {

struct FormatCloser {
  void operator()(AVFormatContext *format) const { avformat_close_input(&format); }
};
struct PacketFreer {
  void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

bool probe_segment(const std::string &path, SegmentProbe *probe, std::string *error) {
  *probe = SegmentProbe{};
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    *error = "cannot read " + path;
    return false;
  }
  probe->bytes = static_cast<int64_t>(info.st_size);

  AVFormatContext *raw = nullptr;
  const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (opened < 0) {
    *error = path + " is no playable video: " + av_message(opened);
    // The file exists, so this counts as an empty segment, not a failure.
    return true;
  }
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    *error = path + " holds no video";
    return true;
  }
  const AVRational time_base = format->streams[video]->time_base;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) {
    *error = "out of memory";
    return false;
  }
  int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
  // A read error is where a killed recorder stopped: the end of what is there.
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    // Only packets of the chosen stream with a timestamp, a payload and no corrupt flag count as
    // frames.
    const bool counted = packet->stream_index == video && packet->pts != AV_NOPTS_VALUE &&
                         (packet->flags & AV_PKT_FLAG_CORRUPT) == 0 && packet->size > 0;
    if (counted) {
      ++probe->frames;
      // Min and max rather than first and last read, because packets come in decoding order, which
      // can differ from presentation order.
      first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
      last = last == AV_NOPTS_VALUE ? packet->pts : std::max(last, packet->pts);
    }
    // Frees the packet's payload before the next read reuses it.
    av_packet_unref(packet.get());
  }
  // Example: time base 1/90000 and a timestamp span of 180000 give 2000 ms; a single frame gives
  // 0.
  if (probe->frames > 0) probe->duration_ms = av_rescale_q(last - first, time_base, {1, 1000});
  return true;
}

}  // namespace framewatch
