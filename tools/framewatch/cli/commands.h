// The commands: watch, scan and run (their rules and configuration read and
// checked, then handed to supervision), and the small ones: clip, join,
// cameras, volume, passwd. Each returns the process exit status.
#ifndef FRAMEWATCH_COMMANDS_H
#define FRAMEWATCH_COMMANDS_H

#include <string>

#include "cli/options.h"

namespace framewatch {

int run_watch_command(const WatchOptions &options);
int run_scan_command(const ScanOptions &options);
// A configuration fault starts nothing and returns 2; --check lists the
// cameras and the broker and returns 0.
int run_config(const RunOptions &options);
int run_clip(const ClipOptions &options);
int run_join(const JoinOptions &options);
// The catalogue of a run's configuration, read while run may write it:
// events and recordings as JSON lines, and a clip by wall time.
int run_events(const QueryOptions &options);
int run_recordings(const QueryOptions &options);
int run_wall_clip(const QueryOptions &options);
int run_cameras();
int run_volume(const std::string &path);
// Reads a password from standard input (one line; not echoed on a terminal)
// and prints its Argon2id hash for the "http" section's users. 2 when the
// password is empty, 1 when it cannot be hashed.
int run_passwd();

}  // namespace framewatch

#endif
