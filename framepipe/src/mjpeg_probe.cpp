// Sources that serve JPEG parts (multipart HTTP from network cameras) are
// opened with the "mjpeg" demuxer; FFmpeg's own probing does not find it.
#include <string.h>

extern "C" {
#include <libavutil/mem.h>
}

#include "internal.h"

extern "C" {

// Bytes looked at, as one read of FFmpeg's byte-stream layer.
constexpr int kProbeBytes = 8192;

const AVInputFormat *probe_mjpeg_format(const char *source, InputData *input) {
  const AVIOInterruptCB interrupt{input_interrupted, input};
  AVIOContext *io = nullptr;
  if (source == nullptr || avio_open2(&io, source, AVIO_FLAG_READ, &interrupt, nullptr) < 0) {
    return nullptr;
  }
  const AVInputFormat *forced = nullptr;
  // One spare byte terminates what was read, so that the search stops at the
  // first zero byte and never looks past the bytes read.
  auto *scratch = static_cast<uint8_t *>(av_malloc(kProbeBytes + 1));
  if (scratch != nullptr) {
    const int bytes_read = avio_read(io, scratch, kProbeBytes);
    if (bytes_read > 0) {
      scratch[bytes_read] = '\0';
      if (strstr(reinterpret_cast<const char *>(scratch), "image/jpeg") != nullptr) {
        forced = av_find_input_format("mjpeg");
      }
    }
    av_free(scratch);
  }
  avio_closep(&io);
  return forced;
}
}
