// The scan command: every picture of a recorded file (or every Nth) through
// the same per-frame analysis as watch, as fast as the file decodes.
#ifndef FRAMEWATCH_SCAN_H
#define FRAMEWATCH_SCAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "output/analysis_types.h"
#include "output/event.h"
#include "output/mqtt_url.h"

namespace framewatch {

// What a scan reads, and where its results go.
struct ScanSettings {
  std::string file;
  tracksift::Rules rules;     // no regions and lines: motion events only
  std::string snapshots_dir;  // empty: no snapshots
  std::string objects_path;   // empty: no objects file
  int32_t width = 320;        // the processing size's box, fitted to the file
  int32_t height = 240;
  int32_t every = 1;    // analyse every Nth picture
  int32_t from_ms = 0;  // the range on the file's timeline
  int32_t to_ms = -1;   // -1: to the end
  bool quiet = false;   // no progress bar, warnings not shown
  MqttSettings mqtt;    // mqtt.url empty: no publishing to a broker
};

struct ScanReport {
  int64_t pictures = 0;       // pictures analysed
  std::vector<Event> events;  // every event printed
  double seconds = 0;         // time taken, wall clock
  bool interrupted = false;   // ended by SIGINT or SIGTERM
};

// Runs to the end of the file or range, or until SIGINT/SIGTERM. Events go
// to standard output, a progress bar to standard error when it is a
// terminal (not with --quiet). Returns the exit status: 0 done, 1 the file or
// a folder could not be opened or reading failed, 2 the rules do not fit the
// processing size.
int run_scan(const ScanSettings &settings, ScanReport *report);

// The wall-clock time of a file's first picture, in ms since 1970: from a
// recording segment's name (<name>_<seconds>-<microseconds>.mp4), else the
// file's own creation time (metadata_ms, -1 when it has none); -1 unknown.
int64_t file_start_ms(const std::string &path, int64_t metadata_ms);

// The progress bar's text: percent done, pictures per second, time left.
// done and total in any one unit (total <= 0: unknown, no percent or time
// left).
std::string progress_text(double done, double total, int64_t pictures, double seconds);

}  // namespace framewatch

#endif
