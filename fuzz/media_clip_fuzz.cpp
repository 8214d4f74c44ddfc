// framepipe's input and clip code on corrupted media files: the input is
// written to a file and opened with alloc_input_data (decoding every packet),
// cut with create_sub_clip and joined with itself by create_clip. Nothing
// may crash, leak or overflow, and a failed clip leaves no file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framepipe.h"
#include "internal.h"

namespace {

int32_t quiet(int32_t, const char *) { return 0; }

const std::string &work_dir() {
  static const std::string dir = [] {
    char name[] = "/tmp/media-clip-fuzz-XXXXXX";
    return std::string(mkdtemp(name) != nullptr ? name : "/tmp");
  }();
  return dir;
}

bool write_input(const std::string &path, const uint8_t *data, size_t size) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

void decode_all(const char *path) {
  InputData *input = alloc_input_data(path, nullptr, 0, quiet);
  if (input == nullptr) return;
  AVPacket *packet = av_packet_alloc();
  for (int n = 0; packet != nullptr && n < 500 && av_read_frame(input->format_context, packet) >= 0;
       ++n) {
    if (packet->stream_index == input->stream_index) (void)decode_video_packet(input, packet);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  free_input_data(&input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = work_dir() + "/input", clip = work_dir() + "/clip.mp4";
  if (!write_input(input, data, size)) return 0;
  decode_all(input.c_str());
  if (create_sub_clip(input.c_str(), clip.c_str(), 0, 2000, quiet) != 0 &&
      access(clip.c_str(), F_OK) == 0)
    __builtin_trap();
  unlink(clip.c_str());
  const char *files[] = {input.c_str(), input.c_str()};
  const int32_t gaps[] = {0, 100};
  if (create_clip(2, files, gaps, 0, 2000, clip.c_str(), quiet) != 0 &&
      access(clip.c_str(), F_OK) == 0)
    __builtin_trap();
  unlink(clip.c_str());
  return 0;
}
