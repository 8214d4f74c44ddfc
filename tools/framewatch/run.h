// The run command: several cameras in one process, each on its own thread.
#ifndef FRAMEWATCH_RUN_H
#define FRAMEWATCH_RUN_H

#include "options.h"

namespace framewatch {

// Loads the configuration and watches every camera until SIGINT/SIGTERM, the
// duration, or (for files) the end of every source. A configuration fault
// starts nothing and returns 2. Otherwise returns the highest exit status of
// the cameras (see watch_camera): 0 when every camera ended well.
int run_config(const RunOptions &options);

}  // namespace framewatch

#endif
