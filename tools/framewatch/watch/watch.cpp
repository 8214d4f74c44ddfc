#include "watch/watch.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <diskkind.h>
#include <framepipe.h>
#include <tracksift.h>

#include "output/console.h"
#include "output/event_output.h"
#include "output/mqtt_output.h"
#include "output/naming.h"
#include "output/objects_file.h"
#include "output/status_board.h"
#include "storage/byte_size.h"
#include "storage/catalogue.h"
#include "storage/recording_tracker.h"
#include "storage/volume.h"
#include "watch/frame_analysis.h"
#include "watch/live_view.h"
#include "watch/pacer.h"
#include "watch/recording_storage.h"
#include "watch/signals.h"
#include "web/archive_views.h"
#include "web/live_hub.h"

namespace framewatch {
namespace {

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
    place->prefix = recording_prefix(camera);
    place->volume = volume_description(camera.record_dir);
  }
  return camera.snapshots_dir.empty() || make_directory(camera.snapshots_dir, prefix, "snapshots");
}

bool open_source(const CameraConfig &camera, const RecordingPlace &place, const CameraLog &log,
                 StreamCloser *closer) {
  closer->stream =
      open_stream(camera.source.c_str(), camera.width, camera.height, place.prefix.c_str(),
                  camera.record_dir.empty() ? 0 : 1, log.callback());
  return closer->stream != nullptr;
}

// The rules in pixels of the stream's processing size.
bool fit_rules(const CameraConfig &camera, StreamData *stream, tracksift::PixelRules *pixel_rules) {
  std::string error;
  if (!tracksift::to_pixels(camera.rules, get_proc_width(stream), get_proc_height(stream),
                            pixel_rules, &error)) {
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
// The recorder closes a segment after this long by itself.
constexpr int64_t kRecorderSegmentMs = 900 * 1000;

// The camera's name in the catalogue: its own, or for an unnamed one (watch)
// the name its segments carry.
std::string catalogue_name(const CameraConfig &camera) {
  return camera.name.empty() ? stream_name(shown_source(camera.source)) : camera.name;
}

// Whether a failure the recorder reported is a lack of room: its reason
// holds what the system says of a full volume or an exhausted quota.
bool lacks_room(const std::string &reason) {
  for (const int error : {ENOSPC, EDQUOT})
    if (reason.find(std::system_category().message(error)) != std::string::npos) return true;
  return false;
}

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
        started_(Clock::now()),
        log_(camera.name),
        output_(camera.name, camera.mqtt, report->keep ? &report->events : nullptr) {
    status_.name = camera.name;
    if (camera.catalogue && !camera.record_dir.empty())
      tracker_ = std::make_unique<RecordingTracker>(
          camera.catalogue, camera.keeper, catalogue_name(camera),
          camera.segment_ms > 0 ? camera.segment_ms : kRecorderSegmentMs);
    // Every event goes into the catalogue, then to the web view's event
    // stream with the catalogue's id (its snapshot is asked for by it) and
    // without the events' file paths.
    if (tracker_ || camera.live)
      output_.add_listener([this](const Event &event, const std::string &json) {
        const int64_t id = tracker_ ? catalogue_event(event, json) : 0;
        if (camera_.live)
          camera_.live->publish_event(camera_.live_slot, event_name(event.kind), event.time_ms,
                                      web::public_event_json(json, id, !event.snapshot.empty()));
      });
  }

  int run();

 private:
  enum class Opened { Yes, Failed, RulesDoNotFit, Fatal };

  Opened open(StreamCloser *closer, std::unique_ptr<FrameAnalysis> *analysis);
  Outcome watch(StreamCloser *closer, FrameAnalysis *analysis);
  Delivery step(StreamCloser *closer, FrameAnalysis *analysis, int64_t *frame_ms);
  bool wait_before_retry(int seconds, const char *reason);
  void check_lag(int64_t frame_ms);
  WriteFailure check_recording(StreamData *stream, const FrameData &frame);
  void source_event(EventKind kind, LossReason reason = LossReason::Ended, int64_t age_ms = 0);
  void output_events(const std::vector<Event> &events);
  void show(StreamData *stream, const std::string &state);
  void measure_delivery();
  void share_frame(const FrameData &frame, const FrameAnalysis &analysis);
  void follow_recording(StreamCloser *closer, const FrameData &frame);
  void close_segment(StreamCloser *closer);
  // Stores the event; returns its catalogue id (0: the write was dropped).
  int64_t catalogue_event(const Event &event, const std::string &json);
  bool should_stop() const {
    return stop_requested() || (camera_.stop && camera_.stop->load()) ||
           (duration_s_ > 0 &&
            Clock::now() - started_ >= std::chrono::duration<double>(duration_s_));
  }

  const CameraConfig &camera_;
  const double duration_s_;
  StatusBoard *board_;
  const size_t slot_;
  WatchReport *report_;
  const Clock::time_point started_;
  CameraLog log_;  // framepipe's messages about this camera name it
  RecordingPlace place_;
  CameraStatus status_;
  ObjectsFile objects_;             // lent to each opening's analysis
  std::string segment_;             // recording segment of the last delivered frame
  bool lagging_ = false;            // the last delivered frame was older than the lag limit
  int64_t reopenings_ = 0;          // times the source was opened again after a loss
  Clock::time_point shared_at_{};   // when a frame last went to the web view
  Clock::time_point rate_since_{};  // the start of the delivered rate's window
  int64_t rate_frames_ = 0;         // frames delivered before that
  bool recording_paused_ = false;   // recording failed but for room; frames go on unrecorded
  bool storage_full_ = false;       // storage_full was reported, storage_ok not yet
  int32_t recording_failures_ = 0;  // the open stream's failed segment attempts seen so far
  EventOutput output_;
  std::unique_ptr<RecordingTracker> tracker_;  // a recording camera's, with a catalogue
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
    if (lost) {
      source_event(EventKind::SourceRestored);
      ++reopenings_;
    }
    lost = false;
    lagging_ = false;
    recording_failures_ = 0;  // the new stream counts its own
    const int64_t frames_before = report_->frames;
    const Outcome outcome = watch(&closer, analysis.get());
    closer.close();
    if (tracker_) tracker_->segment_closed();
    if (outcome == Outcome::Stopped) break;
    // The end of a source that is not reopened (a file, --once) is its
    // normal end, not a loss.
    if (outcome == Outcome::Stalled || reopens)
      source_event(EventKind::SourceLost,
                   outcome == Outcome::Stalled ? LossReason::Stalled : LossReason::Ended);
    if (!reopens) {
      // A file that opened but never gave a picture (not a video at all,
      // say) is a failure, as scan says of it too.
      if (report_->frames == 0) {
        console_message(message_prefix(camera_) + "no picture could be read from " +
                        shown_source(camera_.source));
        return 1;
      }
      break;
    }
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
  if (!open_source(camera_, place_, log_, closer)) return Opened::Failed;
  tracksift::PixelRules pixel_rules;
  if (!fit_rules(camera_, closer->stream, &pixel_rules)) return Opened::RulesDoNotFit;
  if (!open_publishing(camera_, closer)) return Opened::Fatal;
  *analysis = std::make_unique<FrameAnalysis>(camera_.rules, std::move(pixel_rules),
                                              camera_.snapshots_dir, camera_.name);
  if (!(*analysis)->ok()) {
    console_message(message_prefix(camera_) + (*analysis)->error());
    return Opened::Fatal;
  }
  (*analysis)->set_objects_file(&objects_);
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
    status_.objects = analysis->objects();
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
  if (report_->keep && frame->file_name && frame->width == analysis->rules().width &&
      frame->height == analysis->rules().height)
    report_->segments.insert(frame->file_name);
  PictureView picture;
  picture.rgb = frame->picture;
  picture.width = frame->width;
  picture.height = frame->height;
  picture.time_ms = frame->timestamp;
  picture.segment = frame->file_name;
  output_events(analysis->analyse(picture, report_->frames));
  if (camera_.live) share_frame(*frame, *analysis);
  if (!place_.prefix.empty()) follow_recording(closer, *frame);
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

// Sends the events out, noting their snapshots and the last event's name.
void CameraWatch::output_events(const std::vector<Event> &events) {
  for (const Event &event : events) {
    // The events of a frame share its snapshot: listed once.
    if (report_->keep && !event.snapshot.empty() &&
        (report_->snapshots.empty() || report_->snapshots.back() != event.snapshot))
      report_->snapshots.push_back(event.snapshot);
    status_.last_event = event_name(event.kind);
    report_->event_count += 1;
    output_.send(event);
  }
}

// Recording gives way to delivery. A segment that could not be created or
// written for lack of room is the keeper's to answer (storage_full,
// storage_ok); any other failure is a state of the camera, said once when
// recording pauses (recording_paused, with what failed) and once when a
// frame is recorded again (recording_resumed). Never a lost source.
WriteFailure CameraWatch::check_recording(StreamData *stream, const FrameData &frame) {
  RecordingState state{};
  if (get_recording_state(stream, &state) != 0) return WriteFailure::Other;
  const WriteFailure failure =
      tracker_ && lacks_room(state.reason) ? WriteFailure::NoRoom : WriteFailure::Other;
  const bool new_failure = state.failures > recording_failures_;
  recording_failures_ = state.failures;
  if (frame.file_name && *frame.file_name) {
    if (recording_paused_) {
      recording_paused_ = false;
      source_event(EventKind::RecordingResumed);
    }
  } else if (new_failure && failure == WriteFailure::Other && !recording_paused_) {
    recording_paused_ = true;
    Event event;
    event.kind = EventKind::RecordingPaused;
    event.time_ms = wall_ms();
    event.frame = report_->frames;
    event.failure = shown_source(state.reason);
    output_events({event});
  }
  return failure;
}

// The recorder's state after a frame; with a catalogue, the catalogue learns
// of the frame's segment, a segment that is long enough is closed, and
// recording that failed tries again when the tracker says so.
void CameraWatch::follow_recording(StreamCloser *closer, const FrameData &frame) {
  const WriteFailure failure = check_recording(closer->stream, frame);
  if (!tracker_) return;
  const RecordingAdvice advice = tracker_->on_frame(frame.file_name, frame.timestamp, failure);
  if (advice.close_segment) close_segment(closer);
  if (advice.storage_full) storage_full_ = true;
  if (advice.storage_ok) storage_full_ = false;
  if (advice.storage_full || advice.storage_ok) {
    Event event;
    event.kind = advice.storage_full ? EventKind::StorageFull : EventKind::StorageOk;
    event.time_ms = frame.timestamp;
    event.frame = report_->frames;
    event.free_bytes = volume_space(camera_.record_dir).free_bytes;
    output_events({event});
  }
}

void CameraWatch::close_segment(StreamCloser *closer) {
  flush_output(closer->stream);
  tracker_->segment_closed();
}

// Every event goes into the catalogue; a lost source opens an outage there
// and its return closes it.
int64_t CameraWatch::catalogue_event(const Event &event, const std::string &json) {
  Catalogue *catalogue = camera_.catalogue;
  const std::string camera = catalogue_name(camera_);
  if (event.kind == EventKind::SourceLost)
    catalogue->source_lost(camera, event.time_ms, loss_reason_name(event.reason));
  if (event.kind == EventKind::SourceRestored) catalogue->source_restored(camera, event.time_ms);
  EventRow row;
  row.camera = camera;
  row.kind = event_name(event.kind);
  row.time_ms = event.time_ms;
  row.segment = event.segment;
  row.snapshot = event.snapshot;
  row.line = json;
  int64_t id = 0;
  catalogue->add_event(row, &id);
  return id;
}

void CameraWatch::show(StreamData *stream, const std::string &state) {
  status_.state = state;
  if (!place_.prefix.empty())
    status_.recording = recording_paused_ || storage_full_ ? "paused" : "on";
  status_.frames = report_->frames;
  status_.segment = segment_;
  if (camera_.keeper) {
    const int64_t free_bytes = camera_.keeper->state(catalogue_name(camera_)).free_bytes;
    status_.volume = place_.volume;
    if (free_bytes >= 0) status_.volume += ", " + format_bytes(free_bytes) + " free";
  }
  if (stream) {
    float request_fps = 0;
    get_fps_info(stream, &request_fps, &status_.source_fps);
  }
  measure_delivery();
  if (board_) board_->update(slot_, status_);
  if (camera_.live)
    camera_.live->publish_state(
        camera_.live_slot,
        live_state(status_, lagging_, reopenings_, shown_source(camera_.source), wall_ms()));
}

// The delivered rate: frames over windows of a second or more, so that
// the status line shows what the analysis got, not what was asked for.
void CameraWatch::measure_delivery() {
  const auto now = Clock::now();
  if (rate_since_ == Clock::time_point{}) {
    rate_since_ = now;
    rate_frames_ = report_->frames;
    return;
  }
  const double seconds = std::chrono::duration<double>(now - rate_since_).count();
  if (seconds < 1) return;
  status_.delivered_fps = static_cast<float>((report_->frames - rate_frames_) / seconds);
  rate_since_ = now;
  rate_frames_ = report_->frames;
}

// The frame goes to the web view while someone watches the camera, and once
// a second otherwise (for latest.jpg): a copy, so the stream's buffer is free.
void CameraWatch::share_frame(const FrameData &frame, const FrameAnalysis &analysis) {
  const auto now = Clock::now();
  if (!camera_.live->has_viewers(camera_.live_slot) && now - shared_at_ < std::chrono::seconds(1))
    return;
  shared_at_ = now;
  int32_t count = 0;
  const TrackSiftObject *objects = analysis.object_records(&count);
  camera_.live->publish_frame(camera_.live_slot, live_frame(frame, objects, count));
}

}  // namespace

std::string recording_prefix(const CameraConfig &camera) {
  if (camera.record_dir.empty()) return "";
  return camera.record_dir + "/" + catalogue_name(camera) + "_";
}

int watch_camera(const CameraConfig &camera, double duration_s, StatusBoard *board, size_t slot,
                 WatchReport *report) {
  return CameraWatch(camera, duration_s, board, slot, report).run();
}

int run_watch(const WatchSettings &settings, WatchReport *report) {
  console_set_log_threshold(settings.quiet ? LOG_LEVEL_ERR : LOG_LEVEL_WARN);
  CameraConfig camera = settings.camera;
  bool mqtt_ok = true;
  std::unique_ptr<MqttOutput> mqtt =
      MqttOutput::start(settings.mqtt, stream_name(camera.source), settings.quiet, &mqtt_ok);
  if (!mqtt_ok) return 1;
  camera.mqtt = mqtt.get();
  std::vector<CameraConfig> cameras = {camera};
  bool storage_ok = true;
  std::unique_ptr<RecordingStorage> storage =
      RecordingStorage::start(settings.storage, &cameras, settings.quiet, &storage_ok);
  if (!storage_ok) return 1;
  camera = cameras[0];

  StopSignals signals;
  console_enable_status(!settings.quiet);
  StatusBoard board(1);
  const int status = watch_camera(camera, settings.duration_s, &board, 0, report);
  report->interrupted = stop_requested();
  console_finish();
  if (mqtt) mqtt->finish();
  return status;
}

}  // namespace framewatch
