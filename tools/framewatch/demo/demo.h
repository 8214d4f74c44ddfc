// The demo command: a synthetic scene, written to a file, played to `watch`
// as a live camera on 127.0.0.1, scored against the scene's truth.
#ifndef FRAMEWATCH_DEMO_H
#define FRAMEWATCH_DEMO_H

#include <string>

namespace framewatch {

struct DemoOptions {
  std::string out_dir;  // empty: ./framewatch-demo-<timestamp>
  bool quiet = false;
  // "ADDR:PORT" (loopback): afterwards, serve the page over the demo's
  // recording and events until SIGINT; empty: end at once.
  std::string serve;
};

// Returns the process exit status: 0 when the demo ran and left its files.
int run_demo(const DemoOptions &options);

}  // namespace framewatch

#endif
