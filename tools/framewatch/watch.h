// The watch command and the supervised watch of one camera it is built on: a
// stream through framepipe, each delivered frame through the analysis, events
// on standard output; a source that ends or stalls is reopened.
#ifndef FRAMEWATCH_WATCH_H
#define FRAMEWATCH_WATCH_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "analysis.h"
#include "config.h"
#include "events.h"
#include "objects_file.h"
#include "options.h"
#include "rules.h"

struct FrameData;

namespace framewatch {

class StatusBoard;

struct WatchReport {
  int64_t frames = 0;              // frames delivered
  std::vector<Event> events;       // every event printed
  std::set<std::string> segments;  // recording segments that hold delivered frames
  std::vector<std::string> snapshots;
  bool interrupted = false;  // ended by SIGINT or SIGTERM
};

// The per-frame analysis of one source: detector, tracker and event logic at
// the processing size, where event snapshots go and where the objects of
// every frame are written.
struct FrameAnalysis {
  FrameAnalysis(PixelRules pixel_rules, std::string snapshots, std::string camera = "");

  PixelRules rules;           // the rules at the processing size
  Analyzer analyzer;          // check analyzer.ok() before the first frame
  std::string snapshots_dir;  // empty: no snapshots
  std::string camera;         // prefixes snapshot names when set
  size_t objects = 0;         // objects seen in the last analysed frame
  // Borrowed from the watch or scan that owns it, which outlives the analysis
  // (a camera's file lasts across reopenings); null: no objects file.
  ObjectsFile *objects_file = nullptr;
  // False when frame timestamps are not wall-clock times (a scanned file
  // whose start is not known): events and objects then carry a null time_ms.
  bool wall_clock = true;
};

// One frame in, its events out: analyses `frame` as delivered frame number
// `index` and returns its events with the recording segment and the snapshot
// (written when analysis->snapshots_dir is set) filled in. `media_ms`: the
// picture's time in a scanned file, carried by the events and the objects
// line; -1 for none. All events of a frame share one snapshot, which shows
// every one of them. The frame's objects go to the objects file as one line.
// A frame that is not at the processing size is not analysed and gives no
// events and no line. A snapshot that cannot be written is reported on the
// console and left empty in the events.
std::vector<Event> analyse_frame(FrameAnalysis *analysis, const FrameData &frame, int64_t index,
                                 int64_t media_ms = -1);

// The source as it may be shown: credentials and host masked by framepipe's
// mask_url_credentials; plain paths and device sources unchanged.
std::string shown_source(const std::string &source);

// Watches one camera until a stop is requested (SIGINT/SIGTERM through
// StopSignals), `duration_s` passes (0: no limit), or the source ends for
// good (a file, or camera.once). A stream that ends or delivers nothing for
// camera.stall_s is taken down and opened again after 1, 2, 4 ... 30 s, with
// source_lost and source_restored events. Status goes to board->update(slot).
// Returns 0 done, 1 the source or a file could not be opened (files and
// camera.once only; other sources are retried), 2 the rules do not fit the
// processing size.
int watch_camera(const CameraConfig &camera, double duration_s, StatusBoard *board, size_t slot,
                 WatchReport *report);

// True once SIGINT or SIGTERM arrived while a StopSignals is alive.
bool stop_requested();

// While alive, SIGINT and SIGTERM request a stop; the previous handlers come back after.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

 private:
  struct Saved;
  Saved *saved_;
};

// Runs until stopped, the duration passes or the source ends for good.
// Returns the process exit status: 0 done, 1 the stream or a file could not
// be opened, 2 the rules do not fit the processing size.
int run_watch(const WatchOptions &options, const Rules &rules, WatchReport *report);

}  // namespace framewatch

#endif
