/*
 * Keeps, per camera, the newest frame, a state record, event counts by kind, a viewer count and a
 * few JPEGs of that newest frame, all under the camera's own mutex. The hub's mutex_ guards the
 * shared event ring, the per-camera box counters, the MQTT queue callback and the stop flag.
 * Camera threads publish and notify, and viewer threads block in wait_frame or wait_changes and
 * read the rest as copies. A camera mutex may be held while stopped() takes mutex_, but nothing
 * here holds mutex_ while it takes a camera mutex.
 */
#include "live_hub.h"

#include <utility>

#include "live_jpeg.h"

namespace framewatch::web {

namespace {
// Distinct sizes and qualities kept for the newest frame of a camera.
constexpr size_t kEncodedVariants = 4;
}  // namespace

LiveHub::LiveHub(std::vector<std::string> cameras) : boxes_changed_(cameras.size(), 0) {
  for (std::string &name : cameras) {
    cameras_.push_back(std::make_unique<Camera>());
    cameras_.back()->name = std::move(name);
  }
}

int LiveHub::find_camera(const std::string &name) const {
  for (size_t i = 0; i < cameras_.size(); ++i)
    if (cameras_[i]->name == name) return static_cast<int>(i);
  return -1;
}

void LiveHub::publish_frame(size_t camera, std::shared_ptr<const LiveFrame> frame) {
  Camera &c = *cameras_[camera];
  const bool boxes = frame && !frame->boxes.empty();
  bool had_boxes;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // The old frame's boxes are read under the same lock as the swap, so the first frame without
    // boxes after one with boxes still raises the counter once.
    had_boxes = c.frame && !c.frame->boxes.empty();
    c.frame = std::move(frame);
    ++c.sequence;
  }
  c.changed.notify_all();
  // Boxes go to the event streams while there are any, and once more when
  // they are gone, so a page clears them.
  if (boxes || had_boxes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++boxes_changed_[camera];
    }
    changes_.notify_all();
  }
}

void LiveHub::publish_state(size_t camera, const CameraState &state) {
  Camera &c = *cameras_[camera];
  std::lock_guard<std::mutex> lock(c.mutex);
  // Saved before the whole record is replaced, since the last event that publish_event recorded
  // would otherwise be lost.
  const std::string last_event = c.state.last_event;
  const int64_t last_event_ms = c.state.last_event_ms;
  c.state = state;
  // The last event is the hub's own record unless the host gives one.
  if (c.state.last_event.empty()) {
    c.state.last_event = last_event;
    c.state.last_event_ms = last_event_ms;
  }
}

void LiveHub::publish_event(size_t camera, const std::string &kind, int64_t time_ms,
                            std::string json) {
  {
    Camera &c = *cameras_[camera];
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.kinds[kind];
    c.state.last_event = kind;
    c.state.last_event_ms = time_ms;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(LiveEvent{next_event_id_++, std::move(json)});
    // Ids keep rising after old events fall off the front, so wait_changes can tell from the front
    // id how many a slow reader missed.
    if (events_.size() > kLiveEvents) events_.pop_front();
  }
  changes_.notify_all();
}

void LiveHub::set_mqtt_queue(std::function<int64_t()> length) {
  std::lock_guard<std::mutex> lock(mutex_);
  mqtt_queue_ = std::move(length);
}

bool LiveHub::has_viewers(size_t camera) const {
  const Camera &c = *cameras_[camera];
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.viewers > 0;
}

void LiveHub::add_viewer(size_t camera, int delta) {
  Camera &c = *cameras_[camera];
  std::lock_guard<std::mutex> lock(c.mutex);
  c.viewers += delta;
}

std::shared_ptr<const LiveFrame> LiveHub::wait_frame(size_t camera, uint64_t *seen,
                                                     std::chrono::milliseconds timeout) {
  Camera &c = *cameras_[camera];
  std::unique_lock<std::mutex> lock(c.mutex);
  // The predicate is checked again on every wake; *seen of 0 accepts any frame because sequence is
  // at least 1 once a frame is published.
  const bool fresh = c.changed.wait_for(
      lock, timeout, [&] { return stopped() || (c.frame && c.sequence != *seen); });
  if (!fresh || stopped()) return nullptr;
  *seen = c.sequence;
  return c.frame;
}

std::shared_ptr<const LiveFrame> LiveHub::latest_frame(size_t camera) const {
  const Camera &c = *cameras_[camera];
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.frame;
}

std::shared_ptr<const std::string> LiveHub::jpeg(size_t camera,
                                                 const std::shared_ptr<const LiveFrame> &frame,
                                                 int width, int quality) {
  Camera &c = *cameras_[camera];
  const std::pair<int, int> key(width, quality);
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Cached bytes are reused only when they belong to this very frame object; encoded_frame is
    // compared by address and never dereferenced.
    if (c.encoded_frame == frame.get()) {
      auto it = c.encoded.find(key);
      if (it != c.encoded.end()) return it->second;
    }
  }
  // Encoded outside the lock: the camera thread never waits for it.
  auto bytes = std::make_shared<const std::string>(encode_live_jpeg(*frame, width, quality));
  if (bytes->empty()) return nullptr;
  std::lock_guard<std::mutex> lock(c.mutex);
  // Kept only while it is of the newest frame.
  if (c.frame == frame) {
    // A new frame or a full map drops every variant: with 4 kept, a fifth (width, quality) pair
    // empties the map and is stored alone.
    if (c.encoded_frame != frame.get() || c.encoded.size() >= kEncodedVariants) c.encoded.clear();
    c.encoded_frame = frame.get();
    c.encoded[key] = bytes;
  }
  return bytes;
}

CameraState LiveHub::state(size_t camera) const {
  const Camera &c = *cameras_[camera];
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.state;
}

std::map<std::string, int64_t> LiveHub::events_by_kind(size_t camera) const {
  const Camera &c = *cameras_[camera];
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.kinds;
}

int64_t LiveHub::mqtt_queue() const {
  std::function<int64_t()> length;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback is copied under the lock and run outside it, so a slow queue length never holds
    // mutex_.
    length = mqtt_queue_;
  }
  return length ? length() : -1;
}

uint64_t LiveHub::next_event_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_event_id_;
}

bool LiveHub::wait_changes(uint64_t *next_id, std::vector<uint64_t> *boxes_seen,
                           std::vector<LiveEvent> *events, uint64_t *lost,
                           std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A shorter vector is padded with zeros so the comparison covers every camera; an all-zero
  // vector sees every camera whose boxes ever changed.
  boxes_seen->resize(boxes_changed_.size(), 0);
  auto changed = [&] {
    return stopped_ || next_event_id_ > *next_id || *boxes_seen != boxes_changed_;
  };
  if (!changes_.wait_for(lock, timeout, changed) || stopped_) return false;
  *lost = 0;
  // Example: *next_id 10 with the oldest kept event at 50 gives *lost 40, and the events from 50
  // on are appended.
  if (!events_.empty() && events_.front().id > *next_id) *lost = events_.front().id - *next_id;
  for (const LiveEvent &event : events_)
    if (event.id >= *next_id) events->push_back(event);
  *next_id = next_event_id_;
  *boxes_seen = boxes_changed_;
  return true;
}

void LiveHub::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changes_.notify_all();
  // Each notify happens under the camera's mutex, so a viewer in wait_frame has either already
  // seen stopped() or is waiting and is woken.
  for (auto &c : cameras_) {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->changed.notify_all();
  }
}

bool LiveHub::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

}  // namespace framewatch::web
