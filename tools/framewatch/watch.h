// The watch command: a stream through framepipe, each delivered frame through
// the analysis, events on standard output.
#ifndef FRAMEWATCH_WATCH_H
#define FRAMEWATCH_WATCH_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "analysis.h"
#include "events.h"
#include "options.h"
#include "rules.h"

struct FrameData;

namespace framewatch {

struct WatchReport {
  int64_t frames = 0;                // frames delivered
  std::vector<Event> events;         // every event printed
  std::set<std::string> segments;    // recording segments that hold delivered frames
  std::vector<std::string> snapshots;
  bool interrupted = false;          // ended by SIGINT or SIGTERM
};

// The per-frame analysis of one source: detector, tracker and event logic at
// the processing size, and where event snapshots go.
struct FrameAnalysis {
  FrameAnalysis(PixelRules pixel_rules, std::string snapshots);

  PixelRules rules;           // the rules at the processing size
  Analyzer analyzer;          // check analyzer.ok() before the first frame
  std::string snapshots_dir;  // empty: no snapshots
  size_t objects = 0;         // objects seen in the last analysed frame
};

// One frame in, its events out: analyses `frame` as delivered frame number
// `index` and returns its events with the recording segment and the snapshot
// (written when analysis->snapshots_dir is set) filled in. A frame that is not
// at the processing size is not analysed and gives no events. A snapshot that
// cannot be written is reported on the console and left empty in its event.
std::vector<Event> analyse_frame(FrameAnalysis* analysis, const FrameData& frame, int64_t index);

// Runs until the source ends, the duration passes or SIGINT/SIGTERM arrives.
// Returns the process exit status: 0 done, 1 the stream or a file could not
// be opened, 2 the rules do not fit the processing size.
int run_watch(const WatchOptions& options, const Rules& rules, WatchReport* report);

}  // namespace framewatch

#endif
