// Reads a shared frame file from another process while a stream publishes.
//   stream_mmap_reader <path> <publications to see> <timeout ms>
// Prints "ok <seen> <width> <height>" or "fail <reason>"; exits 0 on success.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

int fail(const std::string &reason) {
  printf("fail %s\n", reason.c_str());
  return 1;
}

struct Header {
  int counter, width, height;
  double request_fps, source_fps;
};

// Parses the fixed-width header and checks that printing it back with the
// writer's format gives the same 24 bytes.
bool parse_header(const unsigned char *data, Header *header, std::string *why) {
  char text[25];
  memcpy(text, data, 24);
  text[24] = 0;
  if (text[0] < '0' || text[0] > '9') return *why = "counter byte", false;
  if (text[23] != '\n') return *why = "no line feed at 23", false;
  auto field = [&](int offset, int length) { return std::string(text + offset, length); };
  header->counter = text[0] - '0';
  header->width = atoi(field(1, 4).c_str());
  header->height = atoi(field(5, 4).c_str());
  header->request_fps = strtod(field(9, 7).c_str(), nullptr);
  header->source_fps = strtod(field(16, 7).c_str(), nullptr);
  char again[64];
  snprintf(again, sizeof again, "%d%4d%4d%7.2f%7.2f\n", header->counter, header->width,
           header->height, header->request_fps, header->source_fps);
  if (strcmp(again, text) != 0) return *why = std::string("header text '") + text + "'", false;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return fail("usage: path publications timeout_ms");
  const int wanted = atoi(argv[2]);
  const int64_t deadline = now_ms() + atoll(argv[3]);
  const int fd = open(argv[1], O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < 24) return fail("open");
  const size_t size = static_cast<size_t>(info.st_size);
  auto *data =
      static_cast<const unsigned char *>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0));
  if (data == MAP_FAILED) return fail("mmap");
  int seen = 0, last = -1;
  Header header{};
  while (seen < wanted) {
    if (now_ms() > deadline) return fail("timeout after " + std::to_string(seen));
    const int counter = data[0];
    if (counter == last || counter < '0' || counter > '9') {
      usleep(1000);
      continue;
    }
    usleep(3000);  // no lock: let the writer finish the header it started
    std::string why;
    if (!parse_header(data, &header, &why)) return fail(why);
    last = header.counter + '0';
    if (data[24] != 0) return fail("first pixel byte is not zero");
    const size_t pixels = static_cast<size_t>(header.width) * header.height * 3;
    if (header.width <= 0 || header.height <= 0 || 24 + pixels > size) return fail("size");
    size_t lit = 0;
    for (size_t i = 25; i < 24 + pixels; ++i) lit += data[i] != 0;
    if (lit < pixels / 4) return fail("picture mostly black");
    ++seen;
  }
  printf("ok %d %d %d\n", seen, header.width, header.height);
  munmap(const_cast<unsigned char *>(data), size);
  close(fd);
  return 0;
}
