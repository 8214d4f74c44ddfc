#include "watch.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include <diskkind.h>
#include <framepipe.h>

#include "analysis.h"
#include "console.h"
#include "mqtt_output.h"
#include "naming.h"
#include "pacer.h"
#include "picture.h"
#include "status_board.h"

namespace framewatch {
namespace {

volatile sig_atomic_t g_stop_requested = 0;

void request_stop(int) { g_stop_requested = 1; }

// The stream and its shared frame file, taken down together.
struct StreamCloser {
  StreamData *stream = nullptr;
  bool mmap_open = false;
  ~StreamCloser() { close(); }
  // Closes the recording segment and stops the read thread (within its grace
  // period even when FFmpeg is blocked in a read).
  void close() {
    if (mmap_open) close_mmap(stream);  // the shared frame file goes before the stream
    mmap_open = false;
    free_stream_data(&stream);
  }
};

using Clock = std::chrono::steady_clock;

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "framewatch: " or, for a named camera, "framewatch: NAME: ".
std::string message_prefix(const CameraConfig &camera) {
  return camera.name.empty() ? "framewatch: " : "framewatch: " + camera.name + ": ";
}

bool make_directory(const std::string &path, const std::string &prefix, const char *what) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error || !std::filesystem::is_directory(path)) {
    console_message(prefix + "cannot create the " + std::string(what) + " folder " + path +
                    (error ? ": " + error.message() : ""));
    return false;
  }
  return true;
}

std::string volume_description(const std::string &dir) {
  char *name = getVolumeName(dir.c_str());
  std::string text = getVolumeType(dir.c_str());
  if (name) text += " \"" + std::string(name) + "\"";
  freeVolumeName(name);
  return text;
}

// Named after the frame and its first event.
std::string snapshot_path(const std::string &dir, const std::string &camera, int64_t frame,
                          const Event &event) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%06lld", static_cast<long long>(frame));
  std::string name = (camera.empty() ? "" : camera + "-") + prefix + "-" + event_name(event.kind);
  if (!event.rule.empty()) name += "-" + stream_name(event.rule);
  return dir + "/" + name + "-t" + std::to_string(event.track) + ".png";
}

// The processing frame with every object's box, the boxes of the frame's
// events marked, and the rules: one picture however many events the frame has.
std::string write_snapshot(const FrameAnalysis &analysis, const FrameData &frame, int64_t index,
                           const FrameResult &result) {
  Picture picture(frame.width, frame.height, frame.picture);
  draw_rules(&picture, analysis.rules);
  for (const Track &t : result.seen) draw_box(&picture, t.box, {40, 220, 40});
  for (const Event &event : result.events) draw_box(&picture, event.box, {255, 0, 255});
  std::string error;
  std::vector<uint8_t> png = encode_png(picture, &error);
  std::string path =
      snapshot_path(analysis.snapshots_dir, analysis.camera, index, result.events.front());
  if (png.empty() || !write_file(path, png, &error)) {
    console_message("framewatch: snapshot not written: " + error);
    return "";
  }
  return path;
}

// Where recordings go: the segment name prefix and the volume shown on the
// status line; both empty when nothing is recorded.
struct RecordingPlace {
  std::string prefix;
  std::string volume;
};

// Creates the recording and snapshot folders the camera asks for. Segment
// names start with the camera's name, or for an unnamed one with a name made
// from the masked source.
bool prepare_folders(const CameraConfig &camera, RecordingPlace *place) {
  const std::string prefix = message_prefix(camera);
  if (!camera.record_dir.empty()) {
    if (!make_directory(camera.record_dir, prefix, "recording")) return false;
    const std::string name =
        camera.name.empty() ? stream_name(shown_source(camera.source)) : camera.name;
    place->prefix = camera.record_dir + "/" + name + "_";
    place->volume = volume_description(camera.record_dir);
  }
  return camera.snapshots_dir.empty() || make_directory(camera.snapshots_dir, prefix, "snapshots");
}

bool open_source(const CameraConfig &camera, const RecordingPlace &place, StreamCloser *closer) {
  closer->stream =
      open_stream(camera.source.c_str(), camera.width, camera.height, place.prefix.c_str(),
                  camera.record_dir.empty() ? 0 : 1, console_log);
  return closer->stream != nullptr;
}

// The rules in pixels of the stream's processing size.
bool fit_rules(const CameraConfig &camera, StreamData *stream, PixelRules *pixel_rules) {
  std::string error;
  if (!to_pixels(camera.rules, get_proc_width(stream), get_proc_height(stream), pixel_rules,
                 &error)) {
    console_message(message_prefix(camera) + error);
    return false;
  }
  return true;
}

// The shared frame file, when the camera asks for one.
bool open_publishing(const CameraConfig &camera, StreamCloser *closer) {
  if (camera.publish_path.empty()) return true;
  closer->mmap_open = open_mmap(closer->stream, camera.publish_path.c_str()) == 1;
  if (!closer->mmap_open) {
    console_message(message_prefix(camera) + "cannot open the shared frame file " +
                    camera.publish_path);
    return false;
  }
  enable_large_frames(closer->stream, camera.large ? 1 : 0);
  return true;
}

bool is_plain_file(const std::string &source) {
  return source.find("://") == std::string::npos && source.rfind("device:", 0) != 0;
}

constexpr int kLongestRetryS = 30;

enum class Delivery { None, Frame, Ended };
enum class Outcome { Stopped, Ended, Stalled };

// One camera, supervised: opened, watched until it ends or stalls, taken
// down, and opened again after a growing pause.
class CameraWatch {
 public:
  CameraWatch(const CameraConfig &camera, double duration_s, StatusBoard *board, size_t slot,
              WatchReport *report)
      : camera_(camera),
        duration_s_(duration_s),
        board_(board),
        slot_(slot),
        report_(report),
        started_(Clock::now()) {
    status_.name = camera.name;
  }

  int run();

 private:
  enum class Opened { Yes, Failed, RulesDoNotFit, Fatal };

  Opened open(StreamCloser *closer, std::unique_ptr<FrameAnalysis> *analysis);
  Outcome watch(StreamCloser *closer, FrameAnalysis *analysis);
  Delivery step(StreamCloser *closer, FrameAnalysis *analysis, int64_t *frame_ms);
  bool wait_before_retry(int seconds, const char *reason);
  void check_lag(int64_t frame_ms);
  void source_event(EventKind kind, LossReason reason = LossReason::Ended, int64_t age_ms = 0);
  void output_events(std::vector<Event> events);
  void show(StreamData *stream, const std::string &state);
  bool should_stop() const {
    return stop_requested() || (duration_s_ > 0 && Clock::now() - started_ >=
                                                       std::chrono::duration<double>(duration_s_));
  }

  const CameraConfig &camera_;
  const double duration_s_;
  StatusBoard *board_;
  const size_t slot_;
  WatchReport *report_;
  const Clock::time_point started_;
  RecordingPlace place_;
  CameraStatus status_;
  ObjectsFile objects_;   // lent to each opening's analysis
  std::string segment_;   // recording segment of the last delivered frame
  bool lagging_ = false;  // the last delivered frame was older than the lag limit
};

int CameraWatch::run() {
  if (!prepare_folders(camera_, &place_)) return 1;
  if (!camera_.objects_path.empty() &&
      !objects_.open(camera_.objects_path, message_prefix(camera_)))
    return 1;
  status_.volume = place_.volume;
  // Files end for good; so does every source with --once.
  const bool reopens = !camera_.once && !is_plain_file(camera_.source);
  int retry_s = 1;
  bool lost = false;
  while (!should_stop()) {
    show(nullptr, lost ? "reopening" : "opening");
    StreamCloser closer;
    std::unique_ptr<FrameAnalysis> analysis;
    const Opened opened = open(&closer, &analysis);
    if (opened == Opened::RulesDoNotFit) return 2;
    if (opened == Opened::Fatal) return 1;
    if (opened == Opened::Failed) {
      const std::string shown =
          message_prefix(camera_) + "cannot open " + shown_source(camera_.source);
      if (!reopens) {
        console_message(shown);
        return 1;
      }
      console_message(shown + " (retry in " + std::to_string(retry_s) + " s)");
      if (!lost) source_event(EventKind::SourceLost, LossReason::OpenFailed);
      lost = true;
      if (!wait_before_retry(retry_s, "open failed")) break;
      retry_s = std::min(retry_s * 2, kLongestRetryS);
      continue;
    }
    if (lost) source_event(EventKind::SourceRestored);
    lost = false;
    lagging_ = false;
    const int64_t frames_before = report_->frames;
    const Outcome outcome = watch(&closer, analysis.get());
    closer.close();
    if (outcome == Outcome::Stopped) break;
    // The end of a source that is not reopened (a file, --once) is its
    // normal end, not a loss.
    if (outcome == Outcome::Stalled || reopens)
      source_event(EventKind::SourceLost,
                   outcome == Outcome::Stalled ? LossReason::Stalled : LossReason::Ended);
    if (!reopens) break;
    lost = true;
    if (report_->frames > frames_before) retry_s = 1;  // it did deliver: start the pauses again
    if (!wait_before_retry(retry_s, outcome == Outcome::Stalled ? "stalled" : "ended")) break;
    retry_s = std::min(retry_s * 2, kLongestRetryS);
  }
  return 0;
}

// A fresh stream and a fresh analysis: after a gap the background model is
// learnt again from the first frame and no track carries over.
CameraWatch::Opened CameraWatch::open(StreamCloser *closer,
                                      std::unique_ptr<FrameAnalysis> *analysis) {
  if (!open_source(camera_, place_, closer)) return Opened::Failed;
  PixelRules pixel_rules;
  if (!fit_rules(camera_, closer->stream, &pixel_rules)) return Opened::RulesDoNotFit;
  if (!open_publishing(camera_, closer)) return Opened::Fatal;
  *analysis =
      std::make_unique<FrameAnalysis>(std::move(pixel_rules), camera_.snapshots_dir, camera_.name);
  if (!(*analysis)->analyzer.ok()) {
    console_message(message_prefix(camera_) + "cannot allocate the background model");
    return Opened::Fatal;
  }
  (*analysis)->objects_file = &objects_;
  return Opened::Yes;
}

// Polls the stream at the camera's rate until it ends, delivers nothing for
// the stall limit, or the watch is to stop.
Outcome CameraWatch::watch(StreamCloser *closer, FrameAnalysis *analysis) {
  const auto stall_limit = std::chrono::duration<double>(camera_.stall_s);
  Pacer pacer(camera_.fps);
  auto last_frame = Clock::now();
  while (!should_stop()) {
    int64_t frame_ms = 0;
    const Delivery delivery = step(closer, analysis, &frame_ms);
    if (delivery == Delivery::Ended) return Outcome::Ended;
    const auto now = Clock::now();
    if (delivery == Delivery::Frame) {
      last_frame = now;
      status_.last_frame_ms = frame_ms;
      check_lag(frame_ms);
    } else if (now - last_frame >= stall_limit) {
      return Outcome::Stalled;
    }
    status_.objects = analysis->objects;
    show(closer->stream, "");
    pacer.wait();
  }
  return Outcome::Stopped;
}

// One poll of the stream: a delivered frame goes through the analysis and its
// events are printed.
Delivery CameraWatch::step(StreamCloser *closer, FrameAnalysis *analysis, int64_t *frame_ms) {
  FrameData *frame = get_new_frame(closer->stream, closer->mmap_open ? 1 : 0);
  if (!frame) return Delivery::None;
  if (!frame->picture) {  // the end-of-stream record
    free_frame_data(&frame);
    return Delivery::Ended;
  }
  if (frame->file_name && frame->width == analysis->rules.width &&
      frame->height == analysis->rules.height)
    report_->segments.insert(frame->file_name);
  output_events(analyse_frame(analysis, *frame, report_->frames));
  segment_ = frame->file_name ? frame->file_name : "";
  *frame_ms = frame->timestamp;
  report_->frames += 1;
  free_frame_data(&frame);
  return Delivery::Frame;
}

// Waits `seconds` before the next opening, showing why; false when the
// watch is to stop meanwhile.
bool CameraWatch::wait_before_retry(int seconds, const char *reason) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (!should_stop()) {
    const auto now = Clock::now();
    if (now >= until) return true;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - now).count() + 1;
    show(nullptr, std::string("lost (") + reason + "), retry in " + std::to_string(left) + " s");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A frame older than the lag limit when delivered means the host is behind
// the camera: said once when it starts and once when it is over.
void CameraWatch::check_lag(int64_t frame_ms) {
  const int64_t age_ms = wall_ms() - frame_ms;
  const bool late = age_ms > static_cast<int64_t>(camera_.lag_s * 1000);
  if (late == lagging_) return;
  lagging_ = late;
  source_event(late ? EventKind::Lagging : EventKind::CaughtUp, LossReason::Ended, age_ms);
}

void CameraWatch::source_event(EventKind kind, LossReason reason, int64_t age_ms) {
  Event event;
  event.kind = kind;
  event.time_ms = wall_ms();
  event.frame = report_->frames;
  event.reason = reason;
  event.age_ms = age_ms;
  output_events({event});
}

// Prints the events tagged with the camera's name.
void CameraWatch::output_events(std::vector<Event> events) {
  for (Event &event : events) {
    event.camera = camera_.name;
    const std::string json = event_to_json(event);
    console_output(json);
    if (camera_.mqtt) camera_.mqtt->event(event, json);
    // The events of a frame share its snapshot: listed once.
    if (!event.snapshot.empty() &&
        (report_->snapshots.empty() || report_->snapshots.back() != event.snapshot))
      report_->snapshots.push_back(event.snapshot);
    status_.last_event = event_name(event.kind);
    report_->events.push_back(std::move(event));
  }
}

void CameraWatch::show(StreamData *stream, const std::string &state) {
  status_.state = state;
  status_.frames = report_->frames;
  status_.segment = segment_;
  if (stream) get_fps_info(stream, &status_.request_fps, &status_.source_fps);
  if (board_) board_->update(slot_, status_);
}

}  // namespace

FrameAnalysis::FrameAnalysis(PixelRules pixel_rules, std::string snapshots, std::string camera_name)
    : rules(pixel_rules),
      analyzer(std::move(pixel_rules), detector_settings_for(rules)),
      snapshots_dir(std::move(snapshots)),
      camera(std::move(camera_name)) {}

std::vector<Event> analyse_frame(FrameAnalysis *analysis, const FrameData &frame, int64_t index,
                                 int64_t media_ms) {
  if (frame.width != analysis->rules.width || frame.height != analysis->rules.height) return {};
  FrameResult result = analysis->analyzer.process(index, frame.timestamp, frame.picture);
  analysis->objects = result.seen.size();
  const int64_t time_ms = analysis->wall_clock ? frame.timestamp : -1;
  if (analysis->objects_file && analysis->objects_file->is_open())
    analysis->objects_file->write(objects_to_json(index, time_ms, media_ms, result.seen));
  std::string snapshot;
  if (!analysis->snapshots_dir.empty() && !result.events.empty())
    snapshot = write_snapshot(*analysis, frame, index, result);
  for (Event &event : result.events) {
    event.time_ms = time_ms;
    event.media_ms = media_ms;
    if (frame.file_name) event.segment = frame.file_name;
    event.snapshot = snapshot;
  }
  return std::move(result.events);
}

std::string shown_source(const std::string &source) {
  char *masked = mask_url_credentials(source.c_str());
  if (!masked) return "(source not shown)";
  std::string text = masked;
  free(masked);
  return text;
}

bool stop_requested() { return g_stop_requested != 0; }

struct StopSignals::Saved {
  struct sigaction old_int {};
  struct sigaction old_term {};
};

StopSignals::StopSignals() : saved_(new Saved) {
  g_stop_requested = 0;
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &saved_->old_int);
  sigaction(SIGTERM, &action, &saved_->old_term);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &saved_->old_int, nullptr);
  sigaction(SIGTERM, &saved_->old_term, nullptr);
  delete saved_;
}

int watch_camera(const CameraConfig &camera, double duration_s, StatusBoard *board, size_t slot,
                 WatchReport *report) {
  return CameraWatch(camera, duration_s, board, slot, report).run();
}

int run_watch(const WatchOptions &options, const Rules &rules, WatchReport *report) {
  console_set_log_threshold(options.quiet ? LOG_LEVEL_ERR : LOG_LEVEL_WARN);
  CameraConfig camera;
  camera.source = options.source;
  camera.width = options.width;
  camera.height = options.height;
  camera.fps = options.fps;
  camera.rules = rules;
  camera.record_dir = options.record_dir;
  camera.snapshots_dir = options.snapshots_dir;
  camera.objects_path = options.objects_path;
  camera.publish_path = options.publish_path;
  camera.large = options.large;
  camera.stall_s = options.stall_s;
  camera.lag_s = options.lag_s;
  camera.once = options.once;

  bool mqtt_ok = true;
  std::unique_ptr<MqttOutput> mqtt =
      MqttOutput::start(options.mqtt, stream_name(options.source), options.quiet, &mqtt_ok);
  if (!mqtt_ok) return 1;
  camera.mqtt = mqtt.get();

  StopSignals signals;
  console_enable_status(!options.quiet);
  StatusBoard board(1);
  const int status = watch_camera(camera, options.duration_s, &board, 0, report);
  report->interrupted = stop_requested();
  console_finish();
  if (mqtt) mqtt->finish();
  return status;
}

}  // namespace framewatch
