#include "watch/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <watchlayer_log.h>

#include "output/console.h"
#include "output/mqtt_output.h"
#include "output/status_board.h"
#include "watch/recording_storage.h"
#include "watch/signals.h"
#include "watch/watch.h"
#include "web/catalogue_archive.h"
#include "web/http_server.h"
#include "web/live_hub.h"

namespace framewatch {
namespace {

using Clock = std::chrono::steady_clock;

// One camera of the run on its own thread, with its own broker connection
// (a connection has one last will, and every camera's status must turn
// "offline" when this process dies).
struct RunningCamera {
  CameraConfig given;                // as the configuration gave it: what a reload compares
  CameraConfig config;               // as watched: outputs and storage set
  std::unique_ptr<MqttOutput> mqtt;  // null: no broker
  size_t slot = 0;                   // on the status board
  WatchReport report;                // carried over when a reload restarts the camera
  int status = 0;                    // watch_camera's, once done
  std::atomic<bool> stop{false};     // this camera alone is to stop
  std::atomic<bool> done{false};     // the thread has finished its work
  std::thread thread;
};

bool same_camera(const CameraConfig &a, const CameraConfig &b) {
  return a.source == b.source && a.width == b.width && a.height == b.height && a.fps == b.fps &&
         tracksift::rules_to_json(a.rules) == tracksift::rules_to_json(b.rules) &&
         a.record_dir == b.record_dir && a.snapshots_dir == b.snapshots_dir &&
         a.objects_path == b.objects_path && a.stall_s == b.stall_s && a.lag_s == b.lag_s;
}

bool same_broker(const MqttSettings &a, const MqttSettings &b) {
  return a.url == b.url && a.ca_file == b.ca_file && a.queue_limit == b.queue_limit &&
         a.snapshots == b.snapshots;
}

void print_summary(const RunningCamera &camera, const char *note) {
  std::fprintf(stderr, "framewatch: %s: %lld frames, %lld events%s\n", camera.given.name.c_str(),
               static_cast<long long>(camera.report.frames),
               static_cast<long long>(camera.report.event_count), note);
}

// The cameras of a run, started, watched and, on SIGHUP, brought in line
// with the configuration read again.
class Run {
 public:
  explicit Run(RunSettings settings) : settings_(std::move(settings)), board_(0) {}
  int run();

 private:
  bool start_web();
  bool start_camera(const CameraConfig &given, CameraConfig config, size_t slot,
                    WatchReport report);
  void stop_cameras(const std::vector<RunningCamera *> &cameras);
  void reload();
  bool all_done() const;
  double duration_left() const;
  int64_t mqtt_waiting() const;

  RunSettings settings_;  // the running configuration (cameras: as first given)
  const Clock::time_point started_ = Clock::now();
  std::unique_ptr<RecordingStorage> storage_;
  std::unique_ptr<web::LiveHub> hub_;
  web::Archive archive_;  // over the storage's catalogue, when there is one at start
  StatusBoard board_;
  // The cameras watched, in the configuration's order. Changed by the run's
  // own thread only, under cameras_mutex_, which the web view's /metrics
  // takes to read them.
  mutable std::mutex cameras_mutex_;
  std::vector<std::unique_ptr<RunningCamera>> cameras_;
  std::unique_ptr<web::WebServer> server_;  // last: it reads all of the above
  int finished_status_ = 0;                 // the highest status of the cameras a reload took away
};

int Run::run() {
  // Storage first: it names the recording folders as the catalogue knows them.
  bool storage_ok = true;
  std::vector<CameraConfig> cameras = settings_.cameras;
  storage_ = RecordingStorage::start(settings_.storage, &cameras, settings_.quiet, &storage_ok);
  if (!storage_ok) return 1;
  if (!start_web()) return 1;

  StopSignals signals(static_cast<bool>(settings_.reload));
  console_enable_status(!settings_.quiet);
  for (size_t i = 0; i < cameras.size(); ++i) {
    // A broker client that cannot be set up ends the run before it starts.
    if (!start_camera(settings_.cameras[i], cameras[i], board_.add(), WatchReport())) {
      std::vector<RunningCamera *> started;
      for (auto &camera : cameras_) started.push_back(camera.get());
      stop_cameras(started);
      if (server_) server_->stop();
      console_finish();
      return 1;
    }
  }
  while (!stop_requested() && !all_done()) {
    if (take_reload_request()) reload();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto &camera : cameras_) camera->thread.join();
  if (server_) server_->stop();
  console_finish();

  int status = finished_status_;
  for (const auto &camera : cameras_) {
    if (!settings_.quiet) print_summary(*camera, stop_requested() ? " (stopped by signal)" : "");
    status = std::max(status, camera->status);
  }
  return status;
}

// The web view: every camera hands its frames, state and events to the
// hub, which the server's viewers read.
bool Run::start_web() {
  if (!settings_.web) return true;
  std::vector<std::string> names;
  for (const CameraConfig &camera : settings_.cameras) names.push_back(camera.name);
  hub_ = std::make_unique<web::LiveHub>(names);
  if (!settings_.mqtt.url.empty()) hub_->set_mqtt_queue([this] { return mqtt_waiting(); });
  // Recordings, events and snapshots are served from the catalogue, when
  // the run has one (some camera records).
  if (storage_) archive_ = web::catalogue_archive(storage_->catalogue());
  std::string error;
  server_ =
      web::WebServer::start(settings_.http, hub_.get(), storage_ ? &archive_ : nullptr, &error);
  if (!server_) {
    console_message("framewatch: " + error);
    return false;
  }
  if (!settings_.quiet)
    console_message("framewatch: web view at " + web_address(settings_.http, server_->port()));
  return true;
}

// Starts watching a camera on a thread of its own: `given` as the
// configuration gave it, `config` with the storage applied. False when its
// broker client cannot be set up (said why).
bool Run::start_camera(const CameraConfig &given, CameraConfig config, size_t slot,
                       WatchReport report) {
  auto camera = std::make_unique<RunningCamera>();
  camera->given = given;
  camera->config = std::move(config);
  camera->slot = slot;
  camera->report = std::move(report);
  camera->report.keep = false;  // counts only: a run may go on for months
  bool ok = true;
  camera->mqtt = MqttOutput::start(settings_.mqtt, given.name, settings_.quiet, &ok, given.name);
  if (!ok) return false;
  CameraConfig &watched = camera->config;
  watched.mqtt = camera->mqtt.get();
  if (hub_) {
    watched.live = hub_.get();
    watched.live_slot = static_cast<size_t>(hub_->find_camera(given.name));
  }
  watched.stop = &camera->stop;
  RunningCamera *running = camera.get();
  const double duration_s = duration_left();
  running->thread = std::thread([this, running, duration_s] {
    running->status =
        watch_camera(running->config, duration_s, &board_, running->slot, &running->report);
    // Each camera's queue gets its own time to drain, all at once.
    if (running->mqtt) running->mqtt->finish();
    running->done = true;
  });
  std::lock_guard<std::mutex> lock(cameras_mutex_);
  cameras_.push_back(std::move(camera));
  return true;
}

// Stops the cameras together and waits for them.
void Run::stop_cameras(const std::vector<RunningCamera *> &cameras) {
  for (RunningCamera *camera : cameras) camera->stop = true;
  for (RunningCamera *camera : cameras) camera->thread.join();
}

// Events waiting for the broker, all cameras together.
int64_t Run::mqtt_waiting() const {
  std::lock_guard<std::mutex> lock(cameras_mutex_);
  int64_t waiting = 0;
  for (const auto &camera : cameras_)
    if (camera->mqtt) waiting += camera->mqtt->waiting();
  return waiting;
}

bool Run::all_done() const {
  return std::all_of(cameras_.begin(), cameras_.end(),
                     [](const std::unique_ptr<RunningCamera> &c) { return c->done.load(); });
}

// What is left of --duration for a camera started now; 0: no limit.
double Run::duration_left() const {
  if (settings_.duration_s <= 0) return 0;
  const double spent = std::chrono::duration<double>(Clock::now() - started_).count();
  return std::max(settings_.duration_s - spent, 0.001);
}

// The configuration read again: cameras that went are stopped, changed
// ones restarted, new ones started, the rest go on untouched. A file that
// cannot be loaded, or a change the running process cannot make, leaves
// everything as it was.
void Run::reload() {
  RunSettings fresh;
  std::string error;
  if (!settings_.reload(&fresh, &error)) {
    console_message("framewatch: reload: " + error + "; the running configuration is kept");
    return;
  }
  auto find = [](const std::vector<CameraConfig> &list, const std::string &name) {
    return std::find_if(list.begin(), list.end(),
                        [&](const CameraConfig &c) { return c.name == name; });
  };
  if (hub_) {
    bool same_names = fresh.cameras.size() == cameras_.size();
    for (const auto &camera : cameras_)
      same_names = same_names && find(fresh.cameras, camera->given.name) != fresh.cameras.end();
    if (!same_names) {
      console_message(
          "framewatch: reload: cameras cannot be added or removed while the web view runs; the "
          "running configuration is kept");
      return;
    }
  }
  if (!storage_) {
    // The run began without a recording camera: the first one brings the
    // storage (as the run began with it) along.
    bool ok = true;
    std::vector<CameraConfig> cameras = fresh.cameras;
    storage_ = RecordingStorage::start(settings_.storage, &cameras, settings_.quiet, &ok);
    if (!ok) {
      console_message("framewatch: reload: the running configuration is kept");
      return;
    }
  }
  const bool broker_changed = !same_broker(settings_.mqtt, fresh.mqtt);
  settings_.mqtt = fresh.mqtt;

  // Those that went or changed stop together; a changed one keeps its slot
  // and its counts.
  std::vector<RunningCamera *> stopping;
  std::vector<std::unique_ptr<RunningCamera>> kept;
  std::vector<std::unique_ptr<RunningCamera>> gone;
  {
    std::lock_guard<std::mutex> lock(cameras_mutex_);
    for (auto &camera : cameras_) {
      auto it = find(fresh.cameras, camera->given.name);
      const bool changed =
          it == fresh.cameras.end() || broker_changed || !same_camera(camera->given, *it);
      if (changed) stopping.push_back(camera.get());
      (changed ? gone : kept).push_back(std::move(camera));
    }
    cameras_.clear();
  }
  stop_cameras(stopping);

  const size_t unchanged = kept.size();
  int added = 0, removed = 0, restarted = 0;
  for (const CameraConfig &given : fresh.cameras) {
    auto same = std::find_if(kept.begin(), kept.end(),
                             [&](const auto &c) { return c && c->given.name == given.name; });
    if (same != kept.end()) {
      std::lock_guard<std::mutex> lock(cameras_mutex_);
      cameras_.push_back(std::move(*same));
      continue;
    }
    auto old = std::find_if(gone.begin(), gone.end(),
                            [&](const auto &c) { return c && c->given.name == given.name; });
    CameraConfig config = given;
    if (storage_) storage_->add_camera(&config);
    size_t slot = 0;
    WatchReport report;
    if (old != gone.end()) {
      slot = (*old)->slot;
      report = std::move((*old)->report);
      finished_status_ = std::max(finished_status_, (*old)->status);
      old->reset();
      ++restarted;
    } else {
      slot = board_.add();
      ++added;
    }
    if (!start_camera(given, config, slot, std::move(report)))
      console_message("framewatch: reload: " + given.name + " was not started");
  }
  for (auto &camera : gone) {
    if (!camera) continue;
    if (!settings_.quiet) print_summary(*camera, " (removed by reload)");
    finished_status_ = std::max(finished_status_, camera->status);
    board_.remove(camera->slot);
    ++removed;
  }
  if (!settings_.quiet)
    console_message("framewatch: reload: cameras: " + std::to_string(unchanged) + " unchanged, " +
                    std::to_string(restarted) + " restarted, " + std::to_string(added) +
                    " added, " + std::to_string(removed) + " removed");
}

}  // namespace

std::string web_address(const web::HttpSettings &settings, uint16_t port) {
  const bool v6 = settings.host.find(':') != std::string::npos;
  return std::string(settings.tls_cert.empty() ? "http" : "https") + "://" +
         (v6 ? "[" + settings.host + "]" : settings.host) + ":" + std::to_string(port) + "/";
}

int run_cameras(RunSettings settings) {
  console_set_log_threshold(settings.quiet ? LOG_LEVEL_ERR : LOG_LEVEL_WARN);
  return Run(std::move(settings)).run();
}

}  // namespace framewatch
