#include "storage/recording_tracker.h"

#include <sys/stat.h>

namespace framewatch {

namespace {

int64_t size_of(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

}  // namespace

RecordingTracker::RecordingTracker(Catalogue *catalogue, StorageKeeper *keeper, std::string camera,
                                   int64_t segment_ms)
    : catalogue_(catalogue), keeper_(keeper), camera_(std::move(camera)), segment_ms_(segment_ms) {}

void RecordingTracker::open_segment(const std::string &path, int64_t time_ms) {
  path_ = path;
  start_ms_ = time_ms;
  last_ms_ = time_ms;
  frames_ = 0;
  catalogue_->segment_opened(camera_, path, time_ms);
}

void RecordingTracker::segment_closed() {
  if (path_.empty()) return;
  catalogue_->segment_progress(path_, last_ms_, size_of(path_), frames_, true);
  path_.clear();
}

RecordingAdvice RecordingTracker::on_frame(const char *file_name, int64_t time_ms,
                                           WriteFailure failure) {
  if (!file_name || !*file_name) return on_failed_frame(time_ms, failure);
  RecordingAdvice advice;
  failing_ = false;
  room_asked_ = false;
  advice.storage_ok = full_reported_;
  full_reported_ = false;
  if (path_ != file_name) {
    segment_closed();  // the recorder moved on by itself (its own limit)
    open_segment(file_name, time_ms);
  }
  last_ms_ = time_ms;
  ++frames_;
  advice.close_segment = time_ms - start_ms_ >= segment_ms_;
  return advice;
}

// A frame the recorder could not write: the open segment (if any) is over.
// For lack of room the keeper is asked for room once, and what it found
// decides; otherwise recording tries again after a segment's length.
RecordingAdvice RecordingTracker::on_failed_frame(int64_t time_ms, WriteFailure failure) {
  segment_closed();
  if (!keeper_ || failure == WriteFailure::Other) return retry_later(time_ms);
  RecordingAdvice advice;
  const KeeperState state = keeper_->state(camera_);
  failing_ = true;
  if (!room_asked_) {
    room_asked_ = true;
    asked_at_sweep_ = state.sweeps;
    keeper_->room_needed();
    return advice;
  }
  if (state.sweeps <= asked_at_sweep_) return advice;  // the sweep is still to finish
  if (state.full) {
    advice.storage_full = !full_reported_;
    full_reported_ = true;
    return advice;
  }
  // Room was made (or came back): try a new segment now, and ask again if
  // that fails too.
  advice.close_segment = true;
  failing_ = false;
  room_asked_ = false;
  return advice;
}

// Nothing makes room, or room is not what failed: try again once a
// segment's length has passed since the first failed frame.
RecordingAdvice RecordingTracker::retry_later(int64_t time_ms) {
  RecordingAdvice advice;
  room_asked_ = false;
  if (!failing_) retry_after_ms_ = time_ms + segment_ms_;
  failing_ = true;
  if (time_ms >= retry_after_ms_) {
    advice.close_segment = true;
    retry_after_ms_ = time_ms + segment_ms_;
  }
  return advice;
}

}  // namespace framewatch
