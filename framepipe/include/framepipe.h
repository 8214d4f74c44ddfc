/* framepipe: video sources into paced RGB frames, rolling recording,
 * a shared frame file, picture encoding and clips.
 *
 * Every alloc_/open_ call has a free_ call that takes the address of the
 * handle, accepts a null address or a null handle, and leaves the handle null.
 * Failures are reported by the result and one message through the caller's
 * LogCallback (level 40 error, 30 warning, 20 information); without a
 * callback messages go to standard error, one per line.
 *
 * The declarations below use FFmpeg's types and camlink's ClkCamera through
 * pointers only, and declare them as such. For the hosts written when this
 * header brought in FFmpeg's headers and camlink.h, it still does, unless the
 * host defines FRAMEPIPE_NO_DEPENDENCY_HEADERS before including it. */
#ifndef FRAMEPIPE_H
#define FRAMEPIPE_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include <watchlayer_log.h> /* LogCallback and the LOG_LEVEL_* levels */

#ifndef FRAMEPIPE_NO_DEPENDENCY_HEADERS
/* FFmpeg's headers carry no C++ linkage guards of their own. */
#ifdef __cplusplus
extern "C" {
#endif
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
#ifdef __cplusplus
}
#endif

#include <camlink.h>
#else
typedef struct AVCodecContext AVCodecContext;
typedef struct AVFormatContext AVFormatContext;
typedef struct AVFrame AVFrame;
typedef struct AVOutputFormat AVOutputFormat;
typedef struct AVPacket AVPacket;
typedef struct AVRational AVRational;
typedef struct AVStream AVStream;
typedef struct ClkCamera ClkCamera;
#endif
struct SwsContext;

#define FRAMEPIPE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging and the codec lock ---------------------------------------- */

/* LogCallback, the host's logging function (level, message) -> result, and
 * the levels come from watchlayer_log.h. framepipe may call it from several
 * threads at once (a stream's read thread logs too). */

FRAMEPIPE_API int32_t log_msg(LogCallback log, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
FRAMEPIPE_API int32_t log_err(LogCallback log, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
FRAMEPIPE_API int32_t log_warn(LogCallback log, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
FRAMEPIPE_API int32_t log_info(LogCallback log, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Process-wide lock around FFmpeg's codec lookup, open and close (stream
 * probing runs outside it, so one stalled source cannot hold up another's
 * opening). Statically initialised; a host that calls FFmpeg itself may take
 * it too. */
FRAMEPIPE_API extern pthread_mutex_t AVCODEC_MUTEX;

/* A source as it may be shown to people (messages, logs, file names): a copy
 * of `url` with every URL in it masked, lengths kept. Of each URL the user
 * information (from "://" to the URL's last '@', even past a '/', '?', '#' or
 * a space a password may hold), the host (its ':' and '.' kept) and every
 * parameter value ("key=value" in the query or the path, up to the next '&')
 * are replaced by 'x' characters; a query parameter without '=' is hidden
 * whole. The text may hold several URLs (a message naming an input and an
 * output): a URL ends where the next "scheme://" starts after a space, a
 * quote, '=', ',' or a bracket. A string without "://" is a plain path or a
 * "device:" source and is copied unchanged, except text that looks like user
 * information written without a scheme ("user:password@host/..."), hidden up
 * to its last '@'. This is the masking framepipe's own messages use. Returns
 * a new string the caller releases with free(), or null when `url` is null or
 * the copy cannot be allocated. */
FRAMEPIPE_API char *mask_url_credentials(const char *url);

/* ---- Records ----------------------------------------------------------- */

/* A picture in one buffer: plane pointers and row strides. */
typedef struct PicturePlanes {
  uint8_t *data[4];
  int linesize[4];
} PicturePlanes;

/* Decoding state of one source or recorded file. */
typedef struct InputData {
  AVFormatContext *format_context; /* null for a local camera */
  AVCodecContext *codec_context;   /* opened decoder; null for a local camera */
  int32_t stream_index;            /* chosen video stream, -1 if none */
  AVFrame *frame;                  /* decoded (or camera) picture */
  uint8_t *buffer;                 /* pixel storage bound to frame */
  int32_t width;
  int32_t height;
  int32_t pix_fmt; /* AVPixelFormat */
  /* Interruptible I/O: blocking reads give up once *io_stop_flag reads 0, or
   * once the monotonic clock (av_gettime_relative) passes io_deadline_us
   * (0: no deadline). Opening sets a deadline and clears it on success. */
  const int32_t *io_stop_flag;
  int64_t io_deadline_us;
  /* The decoder's own output picture, copied into `frame` after each decode
   * (FFmpeg's decoders hand out pictures in buffers they own). */
  AVFrame *decoded_frame;
} InputData;

/* One encoder, optionally writing one file. */
typedef struct OutputData {
  LogCallback log_callback;
  const AVOutputFormat *output_format;
  AVFormatContext *format_context;
  AVStream *video_stream;
  int32_t file_open;
  int32_t frames_written;
  uint8_t *encode_buffer;
  int32_t encode_buffer_size;
  AVPacket *packet;                      /* reused for every frame written; its data
                                            points into encode_buffer, never owned */
  AVCodecContext *codec_context;         /* the encoder behind video_stream */
  char *file_name;                       /* the output file's path (own copy), or null */
  int64_t frames_sent;                   /* pictures handed to the encoder so far */
  struct ConversionData *rgb_conversion; /* encode_and_write_rgb's conversion, kept while
                                            the pictures' size stays the same */
  int32_t rgb_width, rgb_height;         /* the size rgb_conversion was made for */
  int32_t owns_file;                     /* 1 when file_name named a regular file (not a link,
                                            device node or pipe) right after it was opened:
                                            only then may the output delete it */
  uint64_t file_device, file_inode;      /* that file's st_dev and st_ino, compared again
                                            before deleting, so a file put in its place stays */
} OutputData;

/* Conversion of pictures to an encoder's size and pixel format. */
typedef struct ConversionData {
  int32_t needs_conversion;
  struct SwsContext *scale_context;
  AVFrame *target_frame;
  uint8_t *target_buffer;
} ConversionData;

typedef struct RingSlot {
  int64_t time_ms;
  int32_t sec;
  int32_t usec;
  AVFrame *picture; /* the holder that currently belongs here */
  uint8_t *buffer;  /* owned pixel storage; never moves */
} RingSlot;

#define FRAMEPIPE_RING_SLOTS 16

/* One open stream.
 *
 * Two threads share it: the host's (open_stream, get_new_frame, the other
 * stream calls) and the stream's read thread. Each field says which of them
 * touches it after open_stream has returned: "host" and "read thread" fields
 * belong to that thread alone; "ring_mutex" fields are read and written only
 * with ring_mutex held; "atomic" fields are whole 32-bit values read and
 * written with atomic loads and stores; "fixed" fields are set by open_stream
 * before the read thread starts and not changed until free_stream_data.
 * Times are wall-clock milliseconds since 1970 (*_ms), or seconds and
 * microseconds (*_sec, *_usec); *_x24 values are 24 times a moving average
 * of milliseconds between pictures. Pointers are owned by the stream and
 * released by free_stream_data unless marked "borrowed". */
typedef struct StreamData {
  LogCallback log_callback;            /* fixed; the host's, may be null */
  int32_t running;                     /* atomic; 1 until the source ends or the
                                          stream is stopped (read thread's stop flag) */
  int32_t warmed_up;                   /* atomic, written by the read thread: 1 once
                                          pictures no longer arrive within 10 ms */
  char *path_prefix;                   /* fixed; own copy of open_stream's prefix */
  int32_t record;                      /* fixed; nonzero: frames go into segments */
  InputData *input;                    /* fixed; the source. The read thread decodes
                                          into it; the host reads its size */
  OutputData *output;                  /* host; the encoder, writing the current
                                          segment when recording */
  const char *segment_name;            /* host; borrowed: output->file_name of the
                                          open segment, null when none is open */
  int32_t segment_start_sec;           /* host; capture time of the segment's */
  int32_t segment_start_usec;          /*   first frame */
  int32_t last_written_sec;            /* host; capture time of the last frame */
  int32_t last_written_usec;           /*   written into the segment */
  int64_t last_written_pts;            /* host; its pts in 1/30 s ticks, -1 when none */
  int32_t output_width, output_height; /* fixed; encoder picture size (pixels) */
  int32_t proc_width, proc_height;     /* fixed; delivered picture size (pixels) */
  ConversionData *conversion;          /* fixed; source picture to encoder picture
                                          (host's use only) */
  pthread_t read_thread;               /* host; the read thread, zero once joined
                                          or when never started */
  int32_t thread_running;              /* atomic; 1 while the read thread runs */
  pthread_mutex_t ring_mutex;          /* guards the ring and the pacing state */
  int32_t source_interval_x24;         /* read thread; source picture interval */
  int64_t last_source_ms;              /* read thread; when the last source picture
                                          arrived (0: none yet) */
  float source_fps;                    /* written by the read thread, read by the
                                          host; relaxed atomic (pictures/s) */
  int32_t request_interval_x24;        /* ring_mutex; interval of the host's
                                          get_new_frame calls */
  int64_t last_request_ms;             /* ring_mutex; the last get_new_frame call
                                          (0: none yet) */
  float request_fps;                   /* host; written with ring_mutex held, as a
                                          relaxed atomic (requests/s) */
  int32_t pace_ms;                     /* ring_mutex; admission interval, 100..1000 ms */
  int64_t next_accept_ms;              /* read thread; written with ring_mutex held:
                                          the earliest time the next picture is
                                          admitted */
  int32_t ring_count;                  /* ring_mutex; frames held, 0..16 */
  int32_t ring_head;                   /* ring_mutex; slot of the oldest frame */
  RingSlot ring[FRAMEPIPE_RING_SLOTS]; /* ring_mutex; the frames, oldest at
                                          ring_head; the slots own their buffers */
  int64_t last_delivered_ms;           /* ring_mutex for writing (by the host); the
                                          capture time of the last frame taken */
  AVFrame *storage_copy;               /* host; the holder of the frame being
                                          delivered, exchanged with a slot's under
                                          ring_mutex */
  uint8_t *storage_copy_buffer;        /* fixed; pixel storage made with storage_copy
                                          (the holder bound to it may since have
                                          moved into a slot; buffers never move) */
  struct SwsContext *mmap_sws;         /* fixed; encoder picture to the shared file's
                                          RGB size (host's use only) */
  struct SwsContext *proc_sws;         /* fixed; encoder picture to the delivered
                                          RGB size (host's use only) */
  int32_t local_camera;                /* fixed; 1 for a "device:" source */
  int32_t camera_index;                /* fixed; its camera, -1 otherwise */
  ClkCamera *camera;                   /* fixed; its camlink handle, used by the read
                                          thread; null otherwise */
  int32_t mmap_width, mmap_height;     /* fixed; size of the large shared picture */
  int32_t mmap_counter;                /* host; header counter of the shared file, 0..9 */
  PicturePlanes mmap_picture;          /* host; RGB picture at the mmap size */
  int32_t large_frames;                /* host; enable_large_frames' switch */
  int64_t last_publish_ms;             /* host; last_delivered_ms of the last
                                          published processing-size frame */
  FILE *mmap_file;                     /* host; the shared frame file, or null;
                                          released by close_mmap, which the host
                                          calls before free_stream_data */
  uint8_t *mmap_data;                  /* host; its mapping, or null (close_mmap) */
  int64_t record_retry_ms;             /* host; while recording is paused after a
                                          failed segment (not created, or a write
                                          failed): the capture time from which the
                                          next frame tries a new segment; 0 otherwise */
  int32_t record_failures;             /* host; failed segment attempts so far */
  char record_failure[256];            /* host; the last failure's messages, as
                                          logged (cut to fit), "" before any */
} StreamData;

/* One delivered frame, owned by the host; release with free_frame_data.
 * picture null and running 0: the end-of-stream record. */
typedef struct FrameData {
  uint8_t *picture; /* RGB24, width x height x 3, packed rows */
  int32_t width;
  int32_t height;
  int64_t timestamp; /* ms since 1970 */
  char *file_name;   /* recording segment holding the frame, or null */
  int32_t running;
} FrameData;

/* ---- Streams ----------------------------------------------------------- */

/* source: a URL or path FFmpeg opens, or "device:<n>:<camera name>".
 * width x height: the box the source's aspect ratio is fitted into (> 0).
 * path_prefix: prefix of recording segment names (copied). */
FRAMEPIPE_API StreamData *open_stream(const char *source, int32_t width, int32_t height,
                                      const char *path_prefix, int32_t record, LogCallback log);
FRAMEPIPE_API void free_stream_data(StreamData **stream);
FRAMEPIPE_API int32_t quit_read_thread(StreamData *stream);

FRAMEPIPE_API FrameData *get_new_frame(StreamData *stream, int32_t publish);
FRAMEPIPE_API void free_frame_data(FrameData **frame);
FRAMEPIPE_API void get_fps_info(StreamData *stream, float *request_fps, float *source_fps);
FRAMEPIPE_API int32_t get_proc_width(StreamData *stream);
FRAMEPIPE_API int32_t get_proc_height(StreamData *stream);

/* Closes the open recording segment, if any; the next frame opens a new one.
 * While recording is paused after a failure, ends the pause too: the next
 * frame tries a new segment at once. Does nothing for a null stream or one
 * that does not record. */
FRAMEPIPE_API void flush_output(StreamData *stream);

/* Recording gives way to delivery: when a segment cannot be created or
 * written (a missing or read-only folder, a full volume), its frames are
 * still delivered, with a null file_name, the failure is logged once with
 * what the system or FFmpeg said, and recording pauses until the next
 * segment boundary (900 s after the failed segment's start, or flush_output),
 * where the next frame tries again. What a host can show of it: */
typedef struct RecordingState {
  int32_t recording; /* 1: recording (a segment is open, or the next frame opens
                        one); 0: paused after a failure; -1: the stream does not
                        record */
  int32_t failures;  /* failed segment attempts since open_stream */
  int64_t retry_ms;  /* while paused: the capture time (ms since 1970) from which
                        the next frame tries a new segment; 0 otherwise */
  char reason[256];  /* the last failure's messages as they were logged ("; "
                        between them, cut to fit), "" before any failure */
} RecordingState;

/* Fills *state for the stream. Returns 0, or -1 for a null stream or state
 * (*state, when given, is then cleared). Called from the host's thread, as
 * get_new_frame. */
FRAMEPIPE_API int32_t get_recording_state(const StreamData *stream, RecordingState *state);

FRAMEPIPE_API int32_t open_mmap(StreamData *stream, const char *path);
FRAMEPIPE_API void close_mmap(StreamData *stream);
FRAMEPIPE_API void enable_large_frames(StreamData *stream, int32_t enable);

/* ---- Inputs ------------------------------------------------------------ */

/* camera null: open `source` with FFmpeg. camera set: a camera already set up
 * through camlink; `source` is not used. */
FRAMEPIPE_API InputData *alloc_input_data(const char *source, ClkCamera *camera,
                                          int32_t camera_index, LogCallback log);
FRAMEPIPE_API void free_input_data(InputData **input);
FRAMEPIPE_API int32_t get_local_camera_count(void);
FRAMEPIPE_API const char *get_local_camera_name(int32_t index);

/* ---- Reading a file for analysis --------------------------------------- */

/* A video file read picture by picture for analysis, as fast as it decodes:
 * every picture in presentation order (or every Nth), not paced, as packed
 * RGB24 at a processing size. alloc_file_reader opens it, read_file_picture
 * takes the next picture, free_file_reader releases it. The fields are for
 * the host to read; only framepipe writes them. One reader is used by one
 * thread at a time. */
typedef struct FileReader {
  int32_t width;        /* picture size delivered: the requested box fitted */
  int32_t height;       /*   to the file's aspect ratio, as open_stream does */
  int32_t source_width; /* the file's own picture size */
  int32_t source_height;
  int64_t duration_ms;   /* the file's duration; -1 when the container does not say */
  int64_t frame_count;   /* pictures in the video stream as the container states; -1 unknown */
  double frame_rate;     /* pictures per second the stream states; 0 unknown */
  int64_t start_wall_ms; /* when the file's first picture was taken, ms since 1970,
                            from its creation_time metadata; -1 unknown */
  struct FileReaderState *state; /* owned; framepipe's own */
} FileReader;

/* One picture taken from a FileReader. */
typedef struct FilePicture {
  const uint8_t *picture; /* packed RGB24, width x height x 3 bytes, rows packed, top
                             row first; owned by the reader, valid until the next
                             read_file_picture or free_file_reader */
  int32_t width;          /* the reader's width and height */
  int32_t height;
  int64_t time_ms; /* presentation time, ms after the start of the file */
  int64_t index;   /* place among the pictures from the first one at or after
                      start_ms, from 0 (with every N: 0, N, 2N, ...) */
} FilePicture;

/* Opens the video file at `path` for reading. width x height (each > 0): the
 * box the pictures are fitted into. every (>= 1): deliver every Nth picture;
 * the others are decoded (later pictures need them) but not converted.
 * start_ms: the first picture delivered is the first at or after it (the
 * reading seeks to the key frame before it; 0: from the start). end_ms: the
 * last picture delivered is the last at or before it (-1: to the end).
 * Returns the reader, or null after logging why (the file cannot be opened or
 * has no decodable video, or an argument is out of range); nothing is left
 * open then. Release with free_file_reader. */
FRAMEPIPE_API FileReader *alloc_file_reader(const char *path, int32_t width, int32_t height,
                                            int32_t every, int64_t start_ms, int64_t end_ms,
                                            LogCallback log);
/* Takes the next picture into *picture. Returns 1 with *picture filled, 0 at
 * the end of the file or of the range (and at every later call), -1 after a
 * logged failure (a read error, or the pictures' size or format changed);
 * *picture is cleared unless 1 is returned. A picture that fails to decode
 * is skipped with a warning. No memory is allocated per picture. */
FRAMEPIPE_API int32_t read_file_picture(FileReader *reader, FilePicture *picture);
FRAMEPIPE_API void free_file_reader(FileReader **reader);

/* ---- Encoding ---------------------------------------------------------- */

/* path null: an encoder only, no file. */
FRAMEPIPE_API OutputData *alloc_output_data(const char *path, int32_t width, int32_t height,
                                            LogCallback log_callback);
/* Writes the trailer, closes the file and releases the output; *output
 * becomes null. A file that holds no frame is deleted, and only when it is
 * still the regular file the output created. */
FRAMEPIPE_API void free_output_data(OutputData **output);

FRAMEPIPE_API ConversionData *alloc_conversion_data(int32_t width, int32_t height, int32_t pix_fmt,
                                                    OutputData *output);
FRAMEPIPE_API void free_conversion_data(ConversionData **conversion);
/* 0 when the picture's packet was written, 1 otherwise. */
FRAMEPIPE_API int32_t encode_and_write_frame(OutputData *output, AVFrame *picture,
                                             const AVRational *source_time_base);
/* pixels: packed RGB24, width x 3 bytes per row. *timestamp_ms is replaced by
 * the time actually encoded. 0 on success, 1 on failure. */
FRAMEPIPE_API int32_t encode_and_write_rgb(OutputData *output, const uint8_t *pixels, int32_t width,
                                           int32_t height, int64_t *timestamp_ms);

/* ---- Clips ------------------------------------------------------------- */

/* 0 when the clip holds at least one picture, -1 otherwise (no file left). */
FRAMEPIPE_API int32_t create_sub_clip(const char *input_path, const char *output_path,
                                      int32_t start_ms, int32_t end_ms, LogCallback log);
FRAMEPIPE_API int32_t create_clip(int32_t file_count, const char **file_paths,
                                  const int32_t *gaps_ms, int32_t start_ms, int32_t end_ms,
                                  const char *output_path, LogCallback log);

#ifdef __cplusplus
}
#endif

#endif
