// The small commands: clip, join, cameras, volume.
#ifndef FRAMEWATCH_COMMANDS_H
#define FRAMEWATCH_COMMANDS_H

#include <string>

#include "options.h"

namespace framewatch {

int run_clip(const ClipOptions &options);
int run_join(const JoinOptions &options);
int run_cameras();
int run_volume(const std::string &path);

}  // namespace framewatch

#endif
