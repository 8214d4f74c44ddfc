// The watch command: a stream through framepipe, each delivered frame through
// the analysis, events on standard output.
#ifndef FRAMEWATCH_WATCH_H
#define FRAMEWATCH_WATCH_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "events.h"
#include "options.h"
#include "rules.h"

namespace framewatch {

struct WatchReport {
  int64_t frames = 0;                // frames delivered
  std::vector<Event> events;         // every event printed
  std::set<std::string> segments;    // recording segments that hold delivered frames
  std::vector<std::string> snapshots;
  bool interrupted = false;          // ended by SIGINT or SIGTERM
};

// Runs until the source ends, the duration passes or SIGINT/SIGTERM arrives.
// Returns the process exit status: 0 done, 1 the stream or a file could not
// be opened, 2 the rules do not fit the processing size.
int run_watch(const WatchOptions& options, const Rules& rules, WatchReport* report);

}  // namespace framewatch

#endif
