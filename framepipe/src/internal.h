// Functions shared between framepipe's source files; not exported.
#ifndef FRAMEPIPE_INTERNAL_H
#define FRAMEPIPE_INTERNAL_H

#include <stdarg.h>

#include <string>

// What framepipe's sources use of FFmpeg and camlink, included here rather
// than through framepipe.h (built with FRAMEPIPE_NO_DEPENDENCY_HEADERS).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <camlink.h>

#include "framepipe.h"

// Exported functions are declared FRAMEPIPE_API in framepipe.h and defined,
// unmarked, in an extern "C" block of their source file. Functions shared
// between the library's files are declared FRAMEPIPE_LOCAL, here or in
// stream_internal.h and clock.h; exports.map keeps them inside in any case.
#define FRAMEPIPE_LOCAL __attribute__((visibility("hidden")))

extern "C" {

// "device:<n>:<name>" to a camera index, or -1 (logged).
FRAMEPIPE_LOCAL int32_t find_local_camera(const char *source, LogCallback log);
// The lookup of find_local_camera over a given list of camera names.
FRAMEPIPE_LOCAL int32_t find_camera_in_list(const char *source, int32_t count,
                                            const char *const *names, LogCallback log);

// The "mjpeg" demuxer when the source's first bytes announce image/jpeg.
// Reads through input's interrupt callback (io_stop_flag, io_deadline_us).
FRAMEPIPE_LOCAL const AVInputFormat *probe_mjpeg_format(const char *source, InputData *input);

// ---- logging.cpp
// The formatter behind log_msg and its sisters.
FRAMEPIPE_LOCAL int32_t log_vmsg(LogCallback log, int32_t level, const char *format, va_list args);
// Silences FFmpeg's own logging (it can print source URLs with
// credentials), holding AVCODEC_MUTEX meanwhile. Idempotent.
FRAMEPIPE_LOCAL void quiet_ffmpeg_log_under_codec_lock(void);
// The same without the lock, for paths that must not take it.
FRAMEPIPE_LOCAL void quiet_ffmpeg_log(void);

// ---- input.cpp
// Interrupt callback of every input's I/O (opaque: the InputData). Nonzero
// (give up) once *io_stop_flag reads 0 or the monotonic clock
// (av_gettime_relative) has passed a nonzero io_deadline_us.
FRAMEPIPE_LOCAL int input_interrupted(void *input);
// How long opening a source (probe, open, stream information) may take.
constexpr int64_t kInputOpenTimeoutUs = 10 * 1000 * 1000;

// ---- decode.cpp
// Receives one decoded picture (in the decoder's own buffers, released after
// the call). Returns 0 to go on, anything else to stop decode_pictures with
// that result.
typedef int (*PictureSink)(void *context, AVFrame *picture);

// The one decoding loop: sends `packet` (of the input's video stream) to the
// decoder and hands every picture it gives back to `sink`, in order. A null
// packet drains the decoder (at the end of the input); after that, only
// avcodec_flush_buffers makes it decode again. Returns 0 when every picture
// was taken (or none came), the sink's nonzero result when it stopped,
// AVERROR_INPUT_CHANGED for a picture whose width, height or pixel format
// differ from the input's (not handed to the sink), another negative AVERROR
// when decoding failed. A sink that stopped leaves the packet's later
// pictures in the decoder; the next call hands them over first.
FRAMEPIPE_LOCAL int decode_pictures(InputData *input, const AVPacket *packet, PictureSink sink,
                                    void *context);

// The one reading loop of a source's video: reads the input's next packet
// into `packet`, passing over (and releasing) packets of other streams.
// Returns 0 with a video packet in `packet` (the caller unrefs it), or
// av_read_frame's negative result (AVERROR_EOF at the end of the input).
FRAMEPIPE_LOCAL int read_video_packet(InputData *input, AVPacket *packet);

// Reading and decoding a source to its end: each decode_next call decodes the
// next video packet; once reading ends (the end of the input or a read
// error), it drains the decoder instead, at that call and every later one.
struct PacketReader {
  InputData *input;  // borrowed
  AVPacket *packet;  // borrowed; unreferenced after each decode
  int read_result;   // 0 while reading; av_read_frame's negative result once
                     // reading has ended (AVERROR_EOF at the end of the input)
};
// Returns decode_pictures' result for the packet (or the drain).
FRAMEPIPE_LOCAL int decode_next(PacketReader *reader, PictureSink sink, void *context);

// Lands on the key frame at or before `target` (in the video stream's time
// base) and forgets what the decoder held, so decoding starts afresh there.
// Returns av_seek_frame's result; after a failed seek reading goes on from
// where it was.
FRAMEPIPE_LOCAL int seek_video(InputData *input, int64_t target);

// Decodes one packet into input->frame (the picture bound to input->buffer),
// whose pts becomes the decoded picture's presentation time. Returns 1 when
// a picture came out (the last one, should the packet give several), 0 when
// none did, or decode_pictures' negative result (input->frame untouched by
// a picture that does not fit). A null packet drains the decoder.
FRAMEPIPE_LOCAL int decode_video_packet(InputData *input, const AVPacket *packet);

// Presentation times of an input's decoded pictures, always defined and
// never overflowing: a picture without a timestamp gets the decoder's best
// effort, else the previous picture's time plus one frame interval (the
// first such picture: the stream's start).
struct PictureClock {
  AVRational time_base;  // the video stream's
  int64_t step;          // one frame interval, in time_base, at least 1
  int64_t origin;        // the stream's start time (0 when unknown), in time_base
  int64_t last;          // time of the last picture, AV_NOPTS_VALUE before the first
};
FRAMEPIPE_LOCAL void start_picture_clock(PictureClock *clock, const InputData *input);
// The picture's time in the stream's time base (saturating at the int64 ends).
FRAMEPIPE_LOCAL int64_t picture_time(PictureClock *clock, const AVFrame *picture);
// A time from picture_time in microseconds after the clock's origin (saturating).
FRAMEPIPE_LOCAL int64_t picture_time_us(const PictureClock *clock, int64_t time);

// Points `frame` at `buffer` for a width x height picture in `pix_fmt`
// (packed planes, no row padding) and sets its width, height and format.
// The frame gets a reference on the buffer that frees nothing, so FFmpeg
// (an encoder's av_frame_ref) shares the pixels instead of copying them;
// `buffer` stays owned by the caller and must outlive the frame's use.
// Returns 0 or a negative AVERROR.
FRAMEPIPE_LOCAL int bind_picture_buffer(AVFrame *frame, uint8_t *buffer, int32_t pix_fmt,
                                        int32_t width, int32_t height);
// Bytes of a picture buffer: one spare row, as every picture store uses.
FRAMEPIPE_LOCAL int picture_buffer_size(int32_t pix_fmt, int32_t width, int32_t height);
// Allocates *buffer (picture_buffer_size bytes, av_malloc) and binds `frame`
// to it as bind_picture_buffer does. Returns 0 or a negative AVERROR; on
// failure *buffer may still hold the allocation, for the caller to free.
FRAMEPIPE_LOCAL int alloc_picture_buffer(AVFrame *frame, uint8_t **buffer, int32_t pix_fmt,
                                         int32_t width, int32_t height);

// ---- conversion.cpp
// `picture` (source_height rows) converted to the encoder's size and format
// in conversion->target_frame, which takes its pts; `picture` itself when no
// conversion is needed. The result is borrowed from the caller's objects.
FRAMEPIPE_LOCAL AVFrame *encoder_picture(const ConversionData *conversion, AVFrame *picture,
                                         int32_t source_height);

// ---- output.cpp
// Time base of every encoder: 1/30 second.
constexpr AVRational kOutputTimeBase{1, 30};
// Milliseconds as a time base, for rescaling to and from them.
constexpr AVRational kMilliseconds{1, 1000};
// As alloc_output_data, writing fragmented MP4 (a fragment at each key
// frame, written out when the next key frame arrives; a file cut after its
// last complete fragment still reads). Used for recording segments. The
// fragmented muxer starts the file's timeline at the first picture's time:
// a first timestamp other than 0 is not kept.
FRAMEPIPE_LOCAL OutputData *alloc_output_data_fragmented(const char *path, int32_t width,
                                                         int32_t height, LogCallback log);
// Finishes *output's file (trailer, last writes, close) and releases the
// output; *output becomes null. Returns 0 when the file is kept: `complete`
// (the caller wrote everything it meant to), at least one frame, and every
// write, the trailer and the close succeeded. Otherwise returns -1 and
// deletes the file, if it is still the regular file the output created; a
// failure to finish is logged with its reason ("No space left on device").
FRAMEPIPE_LOCAL int32_t finish_output_file(OutputData **output, bool complete);
// Encoding buffer size for a picture width (200000, x1.5 above 320, x3.75
// above 640, x6 above 1024).
FRAMEPIPE_LOCAL int32_t encode_buffer_size_for_width(int32_t width);
// Bit rate for a picture size: width x height x 3.25, at least 400000.
FRAMEPIPE_LOCAL int64_t bit_rate_for_size(int32_t width, int32_t height);

// ---- encode.cpp
// Buffer watch after a packet of `packet_size` bytes was placed at the start
// of encode_buffer: at 80 % of the buffer, warns and grows it by 200000
// bytes, keeping the packet's bytes.
FRAMEPIPE_LOCAL void watch_encode_buffer(OutputData *output, int32_t packet_size);
}

// What the system or FFmpeg says an AVERROR means ("No space left on device").
FRAMEPIPE_LOCAL std::string error_text(int error);

// While one lives, the error messages (level 40 and above) logged on this
// thread are kept as well, for a caller that reports them again elsewhere
// (the recording state). Captures nest: the innermost one keeps them.
class FRAMEPIPE_LOCAL ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture &) = delete;
  ErrorCapture &operator=(const ErrorCapture &) = delete;
  // The messages in order, "; " between them.
  const std::string &text() const { return text_; }
  void add(const char *message);

 private:
  ErrorCapture *outer_;
  std::string text_;
};

// A source as messages may show it: masked by mask_url_credentials,
// "(null)" for a null source, "(source not shown)" when no copy can be made.
FRAMEPIPE_LOCAL std::string masked_source(const char *source);

#endif
