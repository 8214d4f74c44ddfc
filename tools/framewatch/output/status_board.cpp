/*
 * Formats each camera's status as text and keeps the board that camera threads update under one
 * mutex. update stores a slot's status and redraws the joined line of every slot not removed, at
 * most once per 250 ms across all slots; text builds the same line on demand. Slots are only
 * appended or marked removed, never erased, so a slot index stays valid.
 */
#include "output/status_board.h"

#include <cstdio>

#include "output/console.h"
#include "output/naming.h"

namespace framewatch {
namespace {

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "age 0.3 s": how old the last delivered frame is now, so a camera that
// falls behind or stops delivering shows it.
std::string age_text(const CameraStatus &status, int64_t now_ms) {
  // A last_frame_ms of 0 or less means no frame has arrived yet.
  if (status.last_frame_ms <= 0) return "age -";
  char text[48];
  std::snprintf(text, sizeof text, "age %.1f s",
                static_cast<double>(now_ms - status.last_frame_ms) / 1000.0);
  return text;
}

}  // namespace

std::string status_part(const CameraStatus &status, int64_t now_ms) {
  char text[160];
  // An empty name gives the long form for a single camera. A named camera gets a short part, where
  // a non-empty state replaces the rate and age.
  if (status.name.empty()) {
    std::snprintf(text, sizeof text,
                  "frames %lld | delivered %.1f fps | source %.1f fps | objects %zu | ",
                  static_cast<long long>(status.frames), status.delivered_fps, status.source_fps,
                  status.objects);
    std::string line = text + age_text(status, now_ms);
    if (!status.state.empty()) line += " | " + status.state;
    if (status.recording == "paused") line += " | recording paused";
    if (!status.segment.empty()) line += " | " + base_name(status.segment);
    if (!status.volume.empty()) line += " | recording on " + status.volume;
    return line;
  }
  std::string part = status.name + " ";
  if (!status.state.empty()) return part + status.state;
  std::snprintf(text, sizeof text, "%.1f fps ", status.delivered_fps);
  part += text + age_text(status, now_ms);
  if (status.recording == "paused") part += " recording paused";
  if (!status.last_event.empty()) part += " " + status.last_event;
  return part;
}

void StatusBoard::update(size_t slot, const CameraStatus &status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Updates for unknown or removed slots are dropped, so a camera that left cannot reappear.
  if (slot >= cameras_.size() || removed_[slot]) return;
  cameras_[slot] = status;
  const auto now = std::chrono::steady_clock::now();
  // Updates within 250 ms of the last drawing only store the status. A later update draws the line
  // with it.
  if (now < next_draw_) return;
  next_draw_ = now + std::chrono::milliseconds(250);
  console_status(line_locked());
}

size_t StatusBoard::add() {
  std::lock_guard<std::mutex> lock(mutex_);
  cameras_.emplace_back();
  removed_.push_back(false);
  return cameras_.size() - 1;
}

void StatusBoard::remove(size_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot < removed_.size()) removed_[slot] = true;
}

std::string StatusBoard::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_locked();
}

std::string StatusBoard::line_locked() const {
  std::string line;
  const int64_t now_ms = wall_ms();
  // Removed slots are skipped, and the shown parts are joined with " | ".
  for (size_t i = 0; i < cameras_.size(); ++i)
    if (!removed_[i]) line += (line.empty() ? "" : " | ") + status_part(cameras_[i], now_ms);
  return line;
}

}  // namespace framewatch
