#include "watch.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <diskkind.h>
#include <framepipe.h>

#include "analysis.h"
#include "console.h"
#include "naming.h"
#include "picture.h"

namespace framewatch {
namespace {

volatile sig_atomic_t g_stop_requested = 0;

void request_stop(int) { g_stop_requested = 1; }

// SIGINT and SIGTERM end the watch loop; the previous handlers come back after.
class StopSignals {
 public:
  StopSignals() {
    g_stop_requested = 0;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

struct StreamCloser {
  StreamData* stream = nullptr;
  bool mmap_open = false;
  ~StreamCloser() {
    if (mmap_open) close_mmap(stream);  // the shared frame file goes before the stream
    free_stream_data(&stream);
  }
};

bool make_directory(const std::string& path, const char* what) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error || !std::filesystem::is_directory(path)) {
    console_message("framewatch: cannot create the " + std::string(what) + " folder " + path +
                    (error ? ": " + error.message() : ""));
    return false;
  }
  return true;
}

std::string volume_description(const std::string& dir) {
  char* name = getVolumeName(dir.c_str());
  std::string text = getVolumeType(dir.c_str());
  if (name) text += " \"" + std::string(name) + "\"";
  freeVolumeName(name);
  return text;
}

std::string snapshot_path(const std::string& dir, int64_t frame, const Event& event) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%06lld", static_cast<long long>(frame));
  std::string name = std::string(prefix) + "-" + event_name(event.kind);
  if (!event.rule.empty()) name += "-" + stream_name(event.rule);
  return dir + "/" + name + "-t" + std::to_string(event.track) + ".png";
}

// The processing frame with every object's box, the event's box marked, and the rules.
std::string write_snapshot(const std::string& dir, const FrameData& frame, int64_t index,
                           const Event& event, const FrameResult& result, const PixelRules& rules) {
  Picture picture(frame.width, frame.height, frame.picture);
  draw_rules(&picture, rules);
  for (const Track& t : result.seen) draw_box(&picture, t.box, {40, 220, 40});
  draw_box(&picture, event.box, {255, 0, 255});
  std::string error;
  std::vector<uint8_t> png = encode_png(picture, &error);
  std::string path = snapshot_path(dir, index, event);
  if (png.empty() || !write_file(path, png, &error)) {
    console_message("framewatch: snapshot not written: " + error);
    return "";
  }
  return path;
}

std::string status_text(StreamData* stream, const WatchReport& report, size_t objects,
                        const std::string& segment, const std::string& volume) {
  float request_fps = 0, source_fps = 0;
  get_fps_info(stream, &request_fps, &source_fps);
  char text[256];
  std::snprintf(text, sizeof text, "frames %lld | request %.1f fps | source %.1f fps | objects %zu",
                static_cast<long long>(report.frames), request_fps, source_fps, objects);
  std::string line = text;
  if (!segment.empty()) line += " | " + base_name(segment);
  if (!volume.empty()) line += " | recording on " + volume;
  return line;
}

// Where recordings go: the segment name prefix and the volume shown on the
// status line; both empty when nothing is recorded.
struct RecordingPlace {
  std::string prefix;
  std::string volume;
};

// Creates the recording and snapshot folders the options ask for.
bool prepare_folders(const WatchOptions& options, RecordingPlace* place) {
  if (!options.record_dir.empty()) {
    if (!make_directory(options.record_dir, "recording")) return false;
    place->prefix = options.record_dir + "/" + stream_name(options.source) + "_";
    place->volume = volume_description(options.record_dir);
  }
  return options.snapshots_dir.empty() || make_directory(options.snapshots_dir, "snapshots");
}

bool open_source(const WatchOptions& options, const RecordingPlace& place, StreamCloser* closer) {
  closer->stream = open_stream(options.source.c_str(), options.width, options.height, place.prefix.c_str(),
                               options.record_dir.empty() ? 0 : 1, console_log);
  if (!closer->stream) {
    console_message("framewatch: cannot open " + options.source);
    return false;
  }
  return true;
}

// The rules in pixels of the stream's processing size.
bool fit_rules(const Rules& rules, StreamData* stream, PixelRules* pixel_rules) {
  std::string error;
  if (!to_pixels(rules, get_proc_width(stream), get_proc_height(stream), pixel_rules, &error)) {
    console_message("framewatch: " + error);
    return false;
  }
  return true;
}

// The shared frame file, when the options ask for one.
bool open_publishing(const WatchOptions& options, StreamCloser* closer) {
  if (options.publish_path.empty()) return true;
  closer->mmap_open = open_mmap(closer->stream, options.publish_path.c_str()) == 1;
  if (!closer->mmap_open) {
    console_message("framewatch: cannot open the shared frame file " + options.publish_path);
    return false;
  }
  enable_large_frames(closer->stream, options.large ? 1 : 0);
  return true;
}

using Clock = std::chrono::steady_clock;

// Asks for frames at a steady rate; a late round does not make the next ones
// come faster.
class Pacer {
 public:
  explicit Pacer(double fps)
      : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))),
        next_(Clock::now()) {}

  void wait() {
    next_ += interval_;
    const auto now = Clock::now();
    if (next_ < now) next_ = now;
    std::this_thread::sleep_until(next_);
  }

 private:
  Clock::duration interval_;
  Clock::time_point next_;
};

// Redraws the status line at most four times a second.
class StatusTicker {
 public:
  void tick(StreamData* stream, const WatchReport& report, size_t objects, const std::string& segment,
            const std::string& volume) {
    const auto now = Clock::now();
    if (now < next_) return;
    console_status(status_text(stream, report, objects, segment, volume));
    next_ = now + std::chrono::milliseconds(250);
  }

 private:
  Clock::time_point next_ = Clock::now();
};

void output_events(const std::vector<Event>& events, WatchReport* report) {
  for (const Event& event : events) {
    console_output(event_to_json(event));
    if (!event.snapshot.empty()) report->snapshots.push_back(event.snapshot);
    report->events.push_back(event);
  }
}

enum class Delivery { None, Frame, Ended };

// One poll of the stream: a delivered frame goes through the analysis and its
// events are printed. *segment becomes the delivered frame's segment.
Delivery watch_step(StreamData* stream, bool publish, FrameAnalysis* analysis, WatchReport* report,
                    std::string* segment) {
  FrameData* frame = get_new_frame(stream, publish ? 1 : 0);
  if (!frame) return Delivery::None;
  if (!frame->picture) {  // the end-of-stream record
    free_frame_data(&frame);
    return Delivery::Ended;
  }
  if (frame->file_name && frame->width == analysis->rules.width && frame->height == analysis->rules.height)
    report->segments.insert(frame->file_name);
  output_events(analyse_frame(analysis, *frame, report->frames), report);
  *segment = frame->file_name ? frame->file_name : "";
  report->frames += 1;
  free_frame_data(&frame);
  return Delivery::Frame;
}

// Polls the stream at the options' rate until it ends, the duration passes or
// a stop is requested.
void watch_loop(const WatchOptions& options, StreamData* stream, bool publish, FrameAnalysis* analysis,
                const std::string& volume, WatchReport* report) {
  const auto started = Clock::now();
  Pacer pacer(options.fps);
  StatusTicker status;
  std::string segment;
  while (!g_stop_requested) {
    if (options.duration_s > 0 && Clock::now() - started >= std::chrono::duration<double>(options.duration_s)) break;
    if (watch_step(stream, publish, analysis, report, &segment) == Delivery::Ended) break;
    status.tick(stream, *report, analysis->objects, segment, volume);
    pacer.wait();
  }
}

}  // namespace

FrameAnalysis::FrameAnalysis(PixelRules pixel_rules, std::string snapshots)
    : rules(pixel_rules), analyzer(std::move(pixel_rules), detector_settings_for(rules)),
      snapshots_dir(std::move(snapshots)) {}

std::vector<Event> analyse_frame(FrameAnalysis* analysis, const FrameData& frame, int64_t index) {
  if (frame.width != analysis->rules.width || frame.height != analysis->rules.height) return {};
  FrameResult result = analysis->analyzer.process(index, frame.timestamp, frame.picture);
  analysis->objects = result.seen.size();
  for (Event& event : result.events) {
    if (frame.file_name) event.segment = frame.file_name;
    if (!analysis->snapshots_dir.empty())
      event.snapshot = write_snapshot(analysis->snapshots_dir, frame, index, event, result, analysis->rules);
  }
  return std::move(result.events);
}

int run_watch(const WatchOptions& options, const Rules& rules, WatchReport* report) {
  console_set_log_threshold(options.quiet ? 40 : 30);
  RecordingPlace place;
  if (!prepare_folders(options, &place)) return 1;

  StopSignals signals;
  StreamCloser closer;
  if (!open_source(options, place, &closer)) return 1;
  PixelRules pixel_rules;
  if (!fit_rules(rules, closer.stream, &pixel_rules)) return 2;
  if (!open_publishing(options, &closer)) return 1;
  FrameAnalysis analysis(std::move(pixel_rules), options.snapshots_dir);
  if (!analysis.analyzer.ok()) {
    console_message("framewatch: cannot allocate the background model");
    return 1;
  }

  console_enable_status(!options.quiet);
  watch_loop(options, closer.stream, closer.mmap_open, &analysis, place.volume, report);
  report->interrupted = g_stop_requested != 0;
  console_finish();
  return 0;
}

}  // namespace framewatch
