// What the watched cameras show right now, handed from the camera threads to
// the web view's viewers. A camera thread only swaps a pointer and wakes the
// viewers; each viewer takes the newest frame when it is ready for one, so a
// slow viewer loses frames and holds at most one, and nothing it does reaches
// the camera thread. Every member is safe to call from any thread.
#ifndef FRAMEWATCH_WEB_LIVE_HUB_H
#define FRAMEWATCH_WEB_LIVE_HUB_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace framewatch::web {

// An object in a frame, its box as fractions of the picture's size.
struct LiveBox {
  double x = 0, y = 0, width = 0, height = 0;
  int64_t id = 0;  // the tracker's id
};

// A delivered frame: packed RGB24 and the objects seen in it.
struct LiveFrame {
  int64_t time_ms = 0;  // capture time, ms since 1970
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3
  std::vector<LiveBox> boxes;
};

// A camera as the API shows it.
struct CameraState {
  std::string state = "starting";  // starting, online, lagging or lost
  std::string source;              // masked: never a credential
  double fps = 0;                  // frames delivered per second lately
  double lag_s = 0;                // how old frames are when delivered
  std::string last_event;          // kind of the last event, or empty
  int64_t last_event_ms = 0;       // its time, ms since 1970; 0: none
  int64_t frames = 0;              // frames delivered since the start
  int64_t reconnects = 0;          // times the source was opened again
  int64_t dropped = 0;             // frames the source had that were not delivered
  int64_t bytes_recorded = 0;      // bytes of the recording segments written
  std::string recording;           // "on", "paused" after a failure; empty: not recorded
};

// One event as the stream sends it.
struct LiveEvent {
  uint64_t id = 0;   // 1, 2, ... in the order published
  std::string json;  // one JSON object, no newline
};

class LiveHub {
 public:
  explicit LiveHub(std::vector<std::string> cameras);

  size_t camera_count() const { return cameras_.size(); }
  const std::string &camera_name(size_t camera) const { return cameras_[camera]->name; }
  // The index of the camera called `name`, or -1.
  int find_camera(const std::string &name) const;

  // From the camera threads. `camera` must be below camera_count().
  void publish_frame(size_t camera, std::shared_ptr<const LiveFrame> frame);
  void publish_state(size_t camera, const CameraState &state);
  // `kind` is counted for /metrics; `json` goes to every event stream.
  void publish_event(size_t camera, const std::string &kind, int64_t time_ms, std::string json);
  // Where /metrics reads the number of events waiting for the MQTT broker;
  // called from the server's threads. Unset: there is no broker.
  void set_mqtt_queue(std::function<int64_t()> length);
  // Whether anyone watches a camera's pictures: without viewers a host may
  // skip copying frames (latest.jpg still wants one now and then).
  bool has_viewers(size_t camera) const;

  // For viewers. Waits until the camera has a frame newer than *seen (0: any
  // frame) and returns it with *seen updated; null after `timeout` or stop().
  std::shared_ptr<const LiveFrame> wait_frame(size_t camera, uint64_t *seen,
                                              std::chrono::milliseconds timeout);
  std::shared_ptr<const LiveFrame> latest_frame(size_t camera) const;
  // The frame's JPEG at most `width` pixels wide at `quality` (1..100),
  // encoded once for all viewers that ask for the same; empty when it cannot be.
  std::shared_ptr<const std::string> jpeg(size_t camera,
                                          const std::shared_ptr<const LiveFrame> &frame, int width,
                                          int quality);
  CameraState state(size_t camera) const;
  std::map<std::string, int64_t> events_by_kind(size_t camera) const;
  int64_t mqtt_queue() const;  // -1: no broker

  // Waits until an event numbered *next_id or later is kept, or a camera's
  // boxes changed since *boxes_seen (one counter per camera), or `timeout`.
  // Appends the events (those older than the last kLiveEvents are lost: *lost
  // says how many), moves *next_id and *boxes_seen on, and returns whether
  // anything changed (false after the timeout or stop()).
  bool wait_changes(uint64_t *next_id, std::vector<uint64_t> *boxes_seen,
                    std::vector<LiveEvent> *events, uint64_t *lost,
                    std::chrono::milliseconds timeout);
  // The id the next event will have.
  uint64_t next_event_id() const;

  // Viewers counted for has_viewers; RAII through ViewerCount.
  void add_viewer(size_t camera, int delta);

  // Wakes every waiting viewer for good.
  void stop();
  bool stopped() const;

  static constexpr size_t kLiveEvents = 256;

 private:
  struct Camera {
    std::string name;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const LiveFrame> frame;  // newest; guarded by mutex
    uint64_t sequence = 0;                   // frames published; guarded by mutex
    CameraState state;                       // guarded by mutex
    std::map<std::string, int64_t> kinds;    // events by kind; guarded by mutex
    int viewers = 0;                         // guarded by mutex
    // JPEGs of the newest frame: (width, quality) -> bytes; guarded by mutex.
    std::map<std::pair<int, int>, std::shared_ptr<const std::string>> encoded;
    const LiveFrame *encoded_frame = nullptr;  // which frame `encoded` holds; guarded by mutex
  };

  std::vector<std::unique_ptr<Camera>> cameras_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changes_;
  std::deque<LiveEvent> events_;  // the last kLiveEvents
  uint64_t next_event_id_ = 1;
  std::vector<uint64_t> boxes_changed_;  // per camera: frames with boxes published
  std::function<int64_t()> mqtt_queue_;  // null: no broker
  bool stopped_ = false;
};

}  // namespace framewatch::web

#endif
