// Conversion of pictures to an encoder's size and pixel format.
#include <stdlib.h>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "internal.h"

namespace {

// Frees every part whether or not it was made: calloc left unset pointers null, and av_freep,
// av_frame_free and sws_freeContext all accept null, so a conversion that failed at any step can
// be released here.
void release_conversion(ConversionData *conversion) {
  av_freep(&conversion->target_buffer);
  av_frame_free(&conversion->target_frame);
  sws_freeContext(conversion->scale_context);
  free(conversion);
}

// Logs the message, frees the partly built conversion and returns null, so each failure in
// alloc_conversion_data is a single return.
ConversionData *fail_conversion(ConversionData *conversion, LogCallback log, const char *message) {
  log_err(log, "%s", message);
  release_conversion(conversion);
  return nullptr;
}

}  // namespace

extern "C" {

ConversionData *alloc_conversion_data(int32_t width, int32_t height, int32_t pix_fmt,
                                      OutputData *output) {
  if (output == nullptr || output->codec_context == nullptr) {
    log_err(nullptr, "Couldn't initialize the conversion context: no output");
    return nullptr;
  }
  const LogCallback log = output->log_callback;
  auto *conversion = static_cast<ConversionData *>(calloc(1, sizeof(ConversionData)));
  if (conversion == nullptr) {
    log_err(log, "Couldn't allocate ConversionData");
    return nullptr;
  }
  const AVCodecContext *encoder = output->codec_context;
  // Same size and pixel format as the encoder: no scaler or buffer is made, and encoder_picture
  // hands pictures over unchanged.
  if (width == encoder->width && height == encoder->height && pix_fmt == encoder->pix_fmt) {
    conversion->needs_conversion = 0;
    return conversion;
  }
  conversion->needs_conversion = 1;
  // swscale aborts the process on a format number it does not know.
  const auto source_format = static_cast<AVPixelFormat>(pix_fmt);
  if (av_pix_fmt_desc_get(source_format) == nullptr || !sws_isSupportedInput(source_format)) {
    return fail_conversion(conversion, log, "Couldn't initialize the conversion context");
  }
  conversion->scale_context = sws_getContext(width, height, static_cast<AVPixelFormat>(pix_fmt),
                                             encoder->width, encoder->height, encoder->pix_fmt,
                                             SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (conversion->scale_context == nullptr) {
    return fail_conversion(conversion, log, "Couldn't initialize the conversion context");
  }
  conversion->target_frame = av_frame_alloc();
  if (conversion->target_frame == nullptr) {
    return fail_conversion(conversion, log, "Couldn't initialize the conversion frame");
  }
  // The target frame gets one buffer in the encoder's format and size, owned through target_buffer
  // and freed with the conversion.
  if (alloc_picture_buffer(conversion->target_frame, &conversion->target_buffer, encoder->pix_fmt,
                           encoder->width, encoder->height) < 0) {
    return fail_conversion(conversion, log, "Couldn't initialize the conversion buffer");
  }
  return conversion;
}

AVFrame *encoder_picture(const ConversionData *conversion, AVFrame *picture,
                         int32_t source_height) {
  if (!conversion->needs_conversion) return picture;
  AVFrame *target = conversion->target_frame;
  // Scales rows 0 to source_height into the single target frame, so each call overwrites the last
  // result and a returned target holds only until the next call.
  sws_scale(conversion->scale_context, picture->data, picture->linesize, 0, source_height,
            target->data, target->linesize);
  target->pts = picture->pts;
  return target;
}

void free_conversion_data(ConversionData **conversion) {
  if (conversion == nullptr || *conversion == nullptr) return;
  // Clearing the caller's pointer makes a second free a no-op.
  release_conversion(*conversion);
  *conversion = nullptr;
}
}
