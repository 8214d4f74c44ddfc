// A host that records a stream and reports on standard output, for tests
// that kill it or starve it of disk space.
//   stream_record_host <source> <path prefix> <max file bytes, 0: none> <frames to consume>
// Prints "frame <timestamp> <segment, or - for none>" per delivered frame, "log <level>
// <message>" per message, and "done <consumed> <delivered>" at the end.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "framepipe.h"

namespace {

int32_t print_log(int32_t level, const char *message) {
  printf("log %d %s\n", level, message);
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s source prefix max_file_bytes frames\n", argv[0]);
    return 2;
  }
  const long max_file_bytes = atol(argv[3]);
  const int wanted = atoi(argv[4]);
  if (max_file_bytes > 0) {
    // A full disk: writes past the limit fail with EFBIG instead of a signal.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {static_cast<rlim_t>(max_file_bytes),
                                 static_cast<rlim_t>(max_file_bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  StreamData *stream = open_stream(argv[1], 160, 120, argv[2], 1, print_log);
  if (!stream) return 1;
  int consumed = 0, delivered = 0;
  int64_t last_taken = stream->last_delivered_ms;
  for (int idle = 0; consumed < wanted && idle < 1000;) {
    FrameData *frame = get_new_frame(stream, 0);
    if (stream->last_delivered_ms != last_taken) {  // a frame left the ring
      last_taken = stream->last_delivered_ms;
      ++consumed;
      idle = 0;
    } else {
      ++idle;
    }
    const bool end = frame && !frame->picture;
    if (frame && frame->picture) {
      ++delivered;
      printf("frame %lld %s\n", static_cast<long long>(frame->timestamp),
             frame->file_name ? frame->file_name : "-");
      fflush(stdout);
    }
    free_frame_data(&frame);
    if (end) break;
    usleep(10000);
  }
  printf("done %d %d\n", consumed, delivered);
  fflush(stdout);
  free_stream_data(&stream);
  return 0;
}
