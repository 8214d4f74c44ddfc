#include "live_streams.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "live_hub.h"

namespace framewatch::web {

namespace {

// How long a read waits before it checks whether the server stops.
constexpr std::chrono::milliseconds kWaitStep{500};
constexpr std::chrono::seconds kKeepAlive{15};
// Events a new connection (without Last-Event-ID) is sent from before it came.
constexpr uint64_t kEventsOnConnect = 20;

// Copies what is left of `pending` from `*offset`; the bytes copied.
size_t drain(const std::string &pending, size_t *offset, char *out, size_t max) {
  const size_t n = std::min(max, pending.size() - *offset);
  // Bytes of a body, counted by the return value, not a C string.
  std::memcpy(out, pending.data() + *offset, n);  // NOLINT(bugprone-not-null-terminated-result)
  *offset += n;
  return n;
}

class MjpegSource : public BodySource {
 public:
  MjpegSource(LiveHub *hub, size_t camera, int width, int quality, int max_fps)
      : hub_(hub), camera_(camera), width_(width), quality_(quality), max_fps_(max_fps) {
    hub_->add_viewer(camera_, 1);
  }
  ~MjpegSource() override { hub_->add_viewer(camera_, -1); }

  ssize_t read(char *out, size_t max) override {
    if (offset_ == part_.size() && !next_part()) return 0;
    return static_cast<ssize_t>(drain(part_, &offset_, out, max));
  }

 private:
  // Waits for a frame newer than the last one sent and makes its part.
  bool next_part() {
    if (max_fps_ > 0) {
      const auto due = last_sent_ + std::chrono::milliseconds(1000 / max_fps_);
      while (std::chrono::steady_clock::now() < due && !hub_->stopped())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), kWaitStep));
    }
    for (;;) {
      if (hub_->stopped()) return false;
      std::shared_ptr<const LiveFrame> frame = hub_->wait_frame(camera_, &seen_, kWaitStep);
      if (!frame) continue;
      std::shared_ptr<const std::string> jpeg = hub_->jpeg(camera_, frame, width_, quality_);
      if (!jpeg) continue;
      part_ = std::string("--") + kMjpegBoundary +
              "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg->size()) +
              "\r\nX-Timestamp-Ms: " + std::to_string(frame->time_ms) + "\r\n\r\n";
      part_ += *jpeg;
      part_ += "\r\n";
      offset_ = 0;
      last_sent_ = std::chrono::steady_clock::now();
      return true;
    }
  }

  LiveHub *hub_;
  const size_t camera_;
  const int width_, quality_, max_fps_;
  uint64_t seen_ = 0;
  std::string part_;  // the part being sent: one frame at most
  size_t offset_ = 0;
  std::chrono::steady_clock::time_point last_sent_{};
};

class EventSource : public BodySource {
 public:
  EventSource(LiveHub *hub, uint64_t last_id) : hub_(hub) {
    const uint64_t next = hub_->next_event_id();
    // A fresh page gets the latest events kept; a reconnecting one those after its last.
    if (last_id > 0 && last_id < next)
      next_id_ = last_id + 1;
    else
      next_id_ = next > kEventsOnConnect ? next - kEventsOnConnect : 1;
    // The boxes as they stand are sent first.
    boxes_seen_.assign(hub_->camera_count(), 0);
    pending_ = "retry: 2000\n\n";
    last_write_ = std::chrono::steady_clock::now();
  }

  ssize_t read(char *out, size_t max) override {
    while (offset_ == pending_.size()) {
      if (hub_->stopped()) return 0;
      pending_.clear();
      offset_ = 0;
      collect();
      if (pending_.empty() && std::chrono::steady_clock::now() - last_write_ >= kKeepAlive)
        pending_ = ": keep-alive\n\n";
    }
    last_write_ = std::chrono::steady_clock::now();
    return static_cast<ssize_t>(drain(pending_, &offset_, out, max));
  }

 private:
  // What changed since the last call, as messages in pending_.
  void collect() {
    std::vector<LiveEvent> events;
    uint64_t lost = 0;
    const std::vector<uint64_t> before = boxes_seen_;
    if (!hub_->wait_changes(&next_id_, &boxes_seen_, &events, &lost, kWaitStep)) return;
    if (lost > 0) pending_ += "event: lost\ndata: {\"events\": " + std::to_string(lost) + "}\n\n";
    for (const LiveEvent &event : events)
      pending_ +=
          "id: " + std::to_string(event.id) + "\nevent: event\ndata: " + event.json + "\n\n";
    for (size_t i = 0; i < boxes_seen_.size(); ++i)
      if (boxes_seen_[i] != (i < before.size() ? before[i] : 0)) pending_ += boxes_message(i);
  }

  std::string boxes_message(size_t camera) const {
    std::shared_ptr<const LiveFrame> frame = hub_->latest_frame(camera);
    nlohmann::json boxes = nlohmann::json::array();
    if (frame)
      for (const LiveBox &b : frame->boxes)
        boxes.push_back(
            {{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}, {"id", b.id}});
    nlohmann::json message = {{"camera", hub_->camera_name(camera)},
                              {"time_ms", frame ? frame->time_ms : 0},
                              {"boxes", boxes}};
    return "event: boxes\ndata: " +
           message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
  }

  LiveHub *hub_;
  uint64_t next_id_;
  std::vector<uint64_t> boxes_seen_;
  std::string pending_;  // messages being sent: what one wait collected at most
  size_t offset_ = 0;
  std::chrono::steady_clock::time_point last_write_;
};

}  // namespace

std::unique_ptr<BodySource> make_mjpeg_source(LiveHub *hub, size_t camera, int width, int quality,
                                              int max_fps) {
  return std::make_unique<MjpegSource>(hub, camera, width, quality, max_fps);
}

std::unique_ptr<BodySource> make_event_source(LiveHub *hub, uint64_t last_id) {
  return std::make_unique<EventSource>(hub, last_id);
}

}  // namespace framewatch::web
