// A camera server that breaks the protocol in one way, chosen by the name it
// is started under (tests link it under several names). It speaks the real
// command line, block layout and answers otherwise, so camlink's checks of
// what a server sends can be tested; the simulated server never misbehaves.
#include <fcntl.h>
#include <libgen.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "camgrabd_protocol.h"

namespace {

constexpr int kPadding = 8;  // bytes after each row in "padded-rows"

uint8_t *g_block = nullptr;

int32_t word(size_t offset) { return CGD_blockWord(g_block, offset); }

void set_word(size_t offset, int32_t value) { CGD_setBlockWord(g_block, offset, value); }

void answer(int fd, const char *text, size_t length) {
  if (write(fd, text, length) < 0) exit(1);
}

// Rows of 2 x width bytes, each filled with its row number, then padding 0xEE.
void fill_padded_frame(int32_t width, int32_t height) {
  const int32_t row_size = 2 * width + kPadding;
  for (int32_t row = 0; row < height; ++row) {
    uint8_t *start = g_block + CGD_PIXELS_OFFSET + static_cast<size_t>(row) * row_size;
    memset(start, row & 0xff, static_cast<size_t>(2 * width));
    memset(start + 2 * width, 0xEE, kPadding);
  }
  set_word(CGD_ARG2_OFFSET, row_size * height);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  const std::string mode = basename(argv[0]);
  const int input = atoi(argv[2]), output = atoi(argv[3]);
  const int block_fd = open(argv[4], O_RDWR);
  if (block_fd < 0) return 255;
  void *mapped = mmap(nullptr, CGD_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, block_fd, 0);
  if (mapped == MAP_FAILED || unlink(argv[4]) != 0) return 255;
  g_block = static_cast<uint8_t *>(mapped);

  int32_t width = 0, height = 0;
  char request;
  while (read(input, &request, 1) == 1) {
    switch (request) {
      case CGD_SETUP_DEVICE:
        width = word(CGD_ARG1_OFFSET);
        height = word(CGD_ARG2_OFFSET);
        set_word(CGD_SETUP_RESULT_OFFSET, 1);
        break;
      case CGD_GET_WIDTH:
        set_word(CGD_ARG1_OFFSET, mode == "huge-size" ? 5000 : width);
        break;
      case CGD_GET_HEIGHT:
        set_word(CGD_ARG1_OFFSET, height);
        break;
      case CGD_GET_PIXELS:
        if (mode == "exit-at-pixels") return 0;
        if (mode == "wrong-answer") {
          answer(output, "KO", 3);
          continue;
        }
        if (mode == "two-answers") {
          answer(output, "OK\0OK", 6);
          continue;
        }
        set_word(CGD_ARG1_OFFSET, 1);
        if (mode == "padded-rows") {
          fill_padded_frame(width, height);
        } else {  // "oversized-frame"
          memset(g_block + CGD_PIXELS_OFFSET, 0x55, 16);
          set_word(CGD_ARG2_OFFSET, static_cast<int32_t>(CGD_PIXELS_SIZE) + 2 * width);
        }
        break;
      default:
        break;
    }
    answer(output, "OK", 3);
  }
  return 0;
}
