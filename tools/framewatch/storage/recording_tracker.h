// One camera's recording as the host sees it, frame by frame, on the host's
// thread: which segment holds each frame (the catalogue learns of every
// segment opened and closed), when the open segment has reached its length,
// and when recording has failed for lack of room and when it may go on.
// It decides; the host acts (flush_output, the storage events), so nothing
// here touches the stream.
#ifndef FRAMEWATCH_STORAGE_RECORDING_TRACKER_H
#define FRAMEWATCH_STORAGE_RECORDING_TRACKER_H

#include <cstdint>
#include <string>

#include "storage/catalogue.h"
#include "storage/storage_keeper.h"

namespace framewatch {

// Why the recorder could not write: for lack of room, which the keeper
// answers by sweeping, or for another reason (a missing folder, a
// permission, an I/O error), which only time may mend.
enum class WriteFailure { NoRoom, Other };

// What the host does after a frame.
struct RecordingAdvice {
  bool close_segment = false;  // call flush_output: the segment is long enough, or
                               // room was made and recording may try again
  bool storage_full = false;   // report storage_full: recording pauses for lack of room
  bool storage_ok = false;     // report storage_ok: recording goes on after storage_full
};

class RecordingTracker {
 public:
  // Borrows both (the keeper may be null: nothing is swept, and a failed
  // recording retries at each segment length). segment_ms: the length after
  // which the host closes a segment (> 0).
  RecordingTracker(Catalogue *catalogue, StorageKeeper *keeper, std::string camera,
                   int64_t segment_ms);

  // A frame delivered at time_ms (ms since 1970) in the segment file_name
  // (null or empty: it was not recorded, for the reason `failure`). Never
  // waits on the disk but for the size of a segment that has just been
  // closed. A failure for lack of room asks the keeper for room; any other
  // failure, or any failure without a keeper, retries once a segment's
  // length has passed.
  RecordingAdvice on_frame(const char *file_name, int64_t time_ms,
                           WriteFailure failure = WriteFailure::NoRoom);
  // The host closed the open segment (flush_output, or the stream was
  // released): the catalogue learns its end.
  void segment_closed();

  bool paused() const { return failing_; }

 private:
  void open_segment(const std::string &path, int64_t time_ms);
  RecordingAdvice on_failed_frame(int64_t time_ms, WriteFailure failure);
  RecordingAdvice retry_later(int64_t time_ms);

  Catalogue *catalogue_;
  StorageKeeper *keeper_;
  const std::string camera_;
  const int64_t segment_ms_;

  std::string path_;            // the open segment; empty none
  int64_t start_ms_ = 0;        // its first frame
  int64_t last_ms_ = 0;         // its last frame
  int64_t frames_ = 0;          // its frames
  bool failing_ = false;        // the last frame was not recorded
  bool full_reported_ = false;  // storage_full was reported and storage_ok not yet
  bool room_asked_ = false;     // the keeper was asked for room for this failure
  int64_t asked_at_sweep_ = 0;  // the keeper's sweep count when room was asked for
  int64_t retry_after_ms_ = 0;  // without a keeper: when to try again
};

}  // namespace framewatch

#endif
