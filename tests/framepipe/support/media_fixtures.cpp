// Fixtures made at test time: RGB pictures, recordings written by our own
// encoder, JPEG pictures made by the ffmpeg tool.
#include <dirent.h>

#include <algorithm>

#include "internal.h"
#include "media_support.h"

namespace media_test {

// Builds row-major RGB, three bytes per pixel, whose content shifts with frame_index so that
// successive frames differ.
std::vector<uint8_t> make_rgb_picture(int width, int height, int frame_index) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t *pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      // For frame 0 the value stays below 255, since x is at most width-1 and the divisor is
      // width+1; larger frame indexes overflow and the cast wraps them.
      pixel[0] = static_cast<uint8_t>((x + frame_index * 4) * 255 / (width + 1));
      pixel[1] = static_cast<uint8_t>((y * 2 + frame_index * 3) & 0xff);
      // A square that moves with the frame index.
      const int square_x = (frame_index * 5) % std::max(1, width - 16);
      const bool inside =
          x >= square_x && x < square_x + 16 && y >= height / 3 && y < height / 3 + 16;
      pixel[2] = inside ? 255 : static_cast<uint8_t>((x ^ y) & 0x3f);
    }
  }
  return pixels;
}

bool write_rgb_recording(const std::string &path, int width, int height, int count,
                         int64_t first_ms, int64_t step_ms, bool fragmented) {
  OutputData *output = fragmented
                           ? alloc_output_data_fragmented(path.c_str(), width, height, nullptr)
                           : alloc_output_data(path.c_str(), width, height, nullptr);
  // A failed allocation returns false without encoding anything.
  if (output == nullptr) return false;
  bool ok = true;
  // Encoding stops at the first frame that fails, and the output is still freed afterwards.
  for (int i = 0; i < count && ok; ++i) {
    const std::vector<uint8_t> pixels = make_rgb_picture(width, height, i);
    int64_t timestamp = first_ms + i * step_ms;
    ok = encode_and_write_rgb(output, pixels.data(), width, height, &timestamp) == 0;
  }
  free_output_data(&output);
  return ok;
}

std::vector<std::string> make_jpegs(const std::string &folder, int width, int height, int count) {
  const std::string pattern = folder + "/part%03d.jpg";
  std::vector<std::string> jpegs;
  if (!run_ffmpeg(
          {"-f", "lavfi", "-i",
           "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=10",
           "-frames:v", std::to_string(count), "-q:v", "5", pattern})) {
    // If ffmpeg fails, an empty list is returned.
    return jpegs;
  }
  // ffmpeg numbers its outputs from 1, so the files read are part001 to partNNN. A file that is
  // missing is read as an empty string.
  for (int i = 1; i <= count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/part%03d.jpg", i);
    jpegs.push_back(read_file(folder + name));
  }
  return jpegs;
}

}  // namespace media_test
