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

}  // namespace

int run_watch(const WatchOptions& options, const Rules& rules, WatchReport* report) {
  console_set_log_threshold(options.quiet ? 40 : 30);
  std::string prefix, volume;
  if (!options.record_dir.empty()) {
    if (!make_directory(options.record_dir, "recording")) return 1;
    prefix = options.record_dir + "/" + stream_name(options.source) + "_";
    volume = volume_description(options.record_dir);
  }
  if (!options.snapshots_dir.empty() && !make_directory(options.snapshots_dir, "snapshots")) return 1;

  StopSignals signals;
  StreamCloser closer;
  closer.stream = open_stream(options.source.c_str(), options.width, options.height, prefix.c_str(),
                              options.record_dir.empty() ? 0 : 1, console_log);
  if (!closer.stream) {
    console_message("framewatch: cannot open " + options.source);
    return 1;
  }
  StreamData* stream = closer.stream;
  PixelRules pixel_rules;
  std::string error;
  if (!to_pixels(rules, get_proc_width(stream), get_proc_height(stream), &pixel_rules, &error)) {
    console_message("framewatch: " + error);
    return 2;
  }
  if (!options.publish_path.empty()) {
    closer.mmap_open = open_mmap(stream, options.publish_path.c_str()) == 1;
    if (!closer.mmap_open) {
      console_message("framewatch: cannot open the shared frame file " + options.publish_path);
      return 1;
    }
    enable_large_frames(stream, options.large ? 1 : 0);
  }
  Analyzer analyzer(pixel_rules, detector_settings_for(pixel_rules));
  if (!analyzer.ok()) {
    console_message("framewatch: cannot allocate the background model");
    return 1;
  }

  const bool plain_file = options.source.find("://") == std::string::npos && options.source.rfind("device:", 0) != 0;
  if (plain_file && !options.quiet)
    console_message("framewatch: note: a file is decoded faster than real time while at most about 10 frames "
                    "per wall-clock second are delivered, so only some of its frames are analysed");
  console_enable_status(!options.quiet);
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.fps));
  const auto started = Clock::now();
  auto next_poll = started;
  auto next_status = started;
  size_t objects = 0;
  std::string segment;
  while (!g_stop_requested) {
    if (options.duration_s > 0 && Clock::now() - started >= std::chrono::duration<double>(options.duration_s)) break;
    FrameData* frame = get_new_frame(stream, closer.mmap_open ? 1 : 0);
    if (frame && !frame->picture) {  // the end-of-stream record
      free_frame_data(&frame);
      break;
    }
    if (frame) {
      if (frame->width == pixel_rules.width && frame->height == pixel_rules.height) {
        FrameResult result = analyzer.process(report->frames, frame->timestamp, frame->picture);
        objects = result.seen.size();
        if (frame->file_name) report->segments.insert(frame->file_name);
        for (Event& event : result.events) {
          if (frame->file_name) event.segment = frame->file_name;
          if (!options.snapshots_dir.empty()) {
            event.snapshot = write_snapshot(options.snapshots_dir, *frame, report->frames, event, result, pixel_rules);
            if (!event.snapshot.empty()) report->snapshots.push_back(event.snapshot);
          }
          console_output(event_to_json(event));
          report->events.push_back(event);
        }
      }
      segment = frame->file_name ? frame->file_name : "";
      report->frames += 1;
      free_frame_data(&frame);
    }
    auto now = Clock::now();
    if (now >= next_status) {
      console_status(status_text(stream, *report, objects, segment, volume));
      next_status = now + std::chrono::milliseconds(250);
    }
    next_poll += interval;
    if (next_poll < now) next_poll = now;
    std::this_thread::sleep_until(next_poll);
  }
  report->interrupted = g_stop_requested != 0;
  console_finish();
  return 0;
}

}  // namespace framewatch
