// The shared frame file: a 24-byte text header and an RGB picture, mapped
// shared so that another process can read the latest published frame.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>

#include "stream_internal.h"

namespace {

constexpr size_t kHeaderBytes = 24;
constexpr int64_t kPublishIntervalMs = 300;
constexpr uint8_t kOpenedMarker = 0x01;

size_t shared_file_size(const StreamData *stream) {
  return static_cast<size_t>(stream->mmap_width) * static_cast<size_t>(stream->mmap_height) * 3 +
         kHeaderBytes;
}

// 0x01 then zeros over the first `size` bytes; false when a write fails, so
// that no mapping is ever made past the end of a short file.
bool clear_file(FILE *file, size_t size) {
  static const uint8_t zeros[65536] = {};
  if (fseek(file, 0, SEEK_SET) != 0 || fputc(kOpenedMarker, file) == EOF) return false;
  for (size_t left = size - 1; left > 0;) {
    const size_t chunk = std::min(left, sizeof zeros);
    if (fwrite(zeros, 1, chunk, file) != chunk) return false;
    left -= chunk;
  }
  return fflush(file) == 0;
}

void copy_picture(StreamData *stream, const uint8_t *pixels, int32_t width, int32_t height) {
  memcpy(stream->mmap_data + kHeaderBytes, pixels, static_cast<size_t>(width) * height * 3);
}

// "%d%4d%4d%7.2f%7.2f\n" and its terminating zero from offset 0; the zero
// lands on the first pixel byte. Oversized fields lengthen the text, which
// runs on over the pixels but never past the mapping.
void write_header(StreamData *stream, int32_t width, int32_t height) {
  char header[160];
  const int length = snprintf(header, sizeof header, "%d%4d%4d%7.2f%7.2f\n", stream->mmap_counter,
                              width, height, static_cast<double>(stream->request_fps),
                              static_cast<double>(load_rate(&stream->source_fps)));
  if (length < 0) return;
  const size_t bytes =
      std::min({static_cast<size_t>(length) + 1, sizeof header, shared_file_size(stream)});
  memcpy(stream->mmap_data, header, bytes);
  stream->mmap_counter = (stream->mmap_counter + 1) % 10;
}

}  // namespace

void publish_frame(StreamData *stream, const AVFrame *encoder_picture,
                   const uint8_t *proc_picture) {
  if (!stream->mmap_data) return;
  const bool same_size =
      stream->mmap_width == stream->proc_width && stream->mmap_height == stream->proc_height;
  if (stream->large_frames && !same_size) {
    sws_scale(stream->mmap_sws, encoder_picture->data, encoder_picture->linesize, 0,
              stream->output_height, stream->mmap_picture.data, stream->mmap_picture.linesize);
    copy_picture(stream, stream->mmap_picture.data[0], stream->mmap_width, stream->mmap_height);
    write_header(stream, stream->mmap_width, stream->mmap_height);
  } else if (stream->large_frames ||
             stream->last_delivered_ms > stream->last_publish_ms + kPublishIntervalMs) {
    copy_picture(stream, proc_picture, stream->proc_width, stream->proc_height);
    write_header(stream, stream->proc_width, stream->proc_height);
    stream->last_publish_ms = stream->last_delivered_ms;
  }
}

extern "C" {

int32_t open_mmap(StreamData *stream, const char *path) {
  if (!stream || !path) return 0;
  close_mmap(stream);
  const size_t size = shared_file_size(stream);
  FILE *file = fopen(path, "r+b");
  const bool created = !file;
  if (created) file = fopen(path, "w+b");
  if (!file) return 0;
  void *data = clear_file(file, size)
                   ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(file), 0)
                   : MAP_FAILED;
  if (data == MAP_FAILED) {
    fclose(file);
    if (created) remove(path);  // leave no half-filled file of our own behind
    return 0;
  }
  stream->mmap_file = file;
  stream->mmap_data = static_cast<uint8_t *>(data);
  return 1;
}

void close_mmap(StreamData *stream) {
  if (!stream) return;
  if (stream->mmap_data) {
    const size_t size = shared_file_size(stream);
    memset(stream->mmap_data, 0, size);
    munmap(stream->mmap_data, size);
  }
  if (stream->mmap_file) fclose(stream->mmap_file);
  stream->mmap_data = nullptr;
  stream->mmap_file = nullptr;
}

void enable_large_frames(StreamData *stream, int32_t enable) {
  if (stream) stream->large_frames = enable;
}
}
