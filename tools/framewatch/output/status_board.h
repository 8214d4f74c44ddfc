// The one status line for every watched camera: what each camera last
// reported, drawn on the console at most four times a second.
#ifndef FRAMEWATCH_STATUS_BOARD_H
#define FRAMEWATCH_STATUS_BOARD_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace framewatch {

struct CameraStatus {
  std::string name;         // empty: the only camera (the watch command's line)
  std::string state;        // empty while frames flow; else e.g. "lost (stalled), retry in 4 s"
  int64_t frames = 0;       // frames delivered
  float delivered_fps = 0;  // frames delivered per second over the last few seconds
  float source_fps = 0;     // framepipe's measure of the source's own rate
  size_t objects = 0;       // objects in the last analysed frame
  std::string segment;      // recording segment of the last frame, or empty
  std::string volume;       // where recordings go, or empty
  std::string recording;    // "on", "paused" (it failed; frames go on, unrecorded),
                            // empty: the camera does not record
  int64_t last_frame_ms =
      0;                   // capture time of the last delivered frame, ms since 1970; 0: none yet
  std::string last_event;  // name of the last event, or empty
};

// One camera's part of the line, `now_ms` being the wall clock in ms since 1970.
std::string status_part(const CameraStatus &status, int64_t now_ms);

// Shared by the camera threads; every call is safe from any thread.
class StatusBoard {
 public:
  explicit StatusBoard(size_t cameras) : cameras_(cameras), removed_(cameras, false) {}

  // Replaces camera `slot`'s status and redraws the line when a quarter of a
  // second has passed since the last drawing.
  void update(size_t slot, const CameraStatus &status);
  // A camera that joined (a reload added it): its new slot, at the end.
  size_t add();
  // A camera that left (a reload removed it): its slot is no longer shown
  // and not given again.
  void remove(size_t slot);
  // The whole line now.
  std::string text() const;

 private:
  std::string line_locked() const;

  mutable std::mutex mutex_;
  std::vector<CameraStatus> cameras_;                  // guarded by mutex_
  std::vector<bool> removed_;                          // per slot; guarded by mutex_
  std::chrono::steady_clock::time_point next_draw_{};  // guarded by mutex_
};

}  // namespace framewatch

#endif
