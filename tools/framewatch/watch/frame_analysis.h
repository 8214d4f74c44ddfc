// One picture through the analysis, shared by watch, run and scan: tracksift
// finds its events and objects; the objects line goes to the objects file, a
// snapshot is written when the picture raised events, and the events come
// back as framewatch's records with the picture's place filled in.
#ifndef FRAMEWATCH_WATCH_FRAME_ANALYSIS_H
#define FRAMEWATCH_WATCH_FRAME_ANALYSIS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/analysis_types.h"
#include "output/event.h"

struct TrackSift;
struct TrackSiftObject;

namespace framewatch {

class ObjectsFile;

// One picture as the analysis takes it.
struct PictureView {
  const uint8_t *rgb = nullptr;  // packed RGB24, width x height x 3; borrowed for the call
  int32_t width = 0;
  int32_t height = 0;
  int64_t time_ms = 0;    // wall-clock ms since 1970 when known, else ms after the start of a file
  int64_t media_ms = -1;  // scan: the picture's time in the file; -1: none
  const char *segment = nullptr;  // recording segment holding the picture; null: none
};

// The analysis of one source at its processing size, where event snapshots
// go and where the objects of every picture are written.
class FrameAnalysis {
 public:
  // `rules` at the processing size `pixel_rules` (as to_pixels made them).
  // Check ok() before the first picture.
  FrameAnalysis(const tracksift::Rules &rules, tracksift::PixelRules pixel_rules,
                std::string snapshots_dir, std::string camera = "");
  ~FrameAnalysis();
  FrameAnalysis(const FrameAnalysis &) = delete;
  FrameAnalysis &operator=(const FrameAnalysis &) = delete;

  // False when the analysis could not be made; error() says why.
  bool ok() const { return analysis_ != nullptr; }
  const std::string &error() const { return error_; }
  const tracksift::PixelRules &rules() const { return rules_; }
  // Objects seen in the last analysed picture.
  size_t objects() const { return objects_; }
  // Those objects (tracksift's records, valid until the next picture); null
  // with *count 0 before the first.
  const TrackSiftObject *object_records(int32_t *count) const;

  // Borrowed from the watch or scan that owns it, which outlives the
  // analysis (a camera's file lasts across reopenings); null: no objects file.
  void set_objects_file(ObjectsFile *file) { objects_file_ = file; }
  // False when picture times are not wall-clock times (a scanned file whose
  // start is not known): events and objects then carry a null time_ms.
  void set_wall_clock(bool wall_clock) { wall_clock_ = wall_clock; }

  // Analyses `picture` as delivered picture number `index` and returns its
  // events with the segment, the media time and the snapshot (written when
  // a snapshots folder is set) filled in. All events of a picture share one
  // snapshot, which shows every one of them. The picture's objects go to the
  // objects file as one line. A picture that is not at the processing size
  // is not analysed and gives no events and no line. A snapshot that cannot
  // be written is reported on the console and left empty in the events.
  std::vector<Event> analyse(const PictureView &picture, int64_t index);

 private:
  std::string write_snapshot(const PictureView &picture, int64_t index,
                             const std::vector<Event> &events) const;

  tracksift::PixelRules rules_;  // for drawing on snapshots
  TrackSift *analysis_ = nullptr;
  std::string error_;
  std::string snapshots_dir_;  // empty: no snapshots
  std::string camera_;         // prefixes snapshot names when set
  size_t objects_ = 0;
  ObjectsFile *objects_file_ = nullptr;
  bool wall_clock_ = true;
};

}  // namespace framewatch

#endif
