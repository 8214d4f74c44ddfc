/*
 * Runs the demo from start to end. It makes a fresh folder and writes the synthetic scene to it as
 * an MP4 and its rules as JSON. It encodes every frame to JPEG and plays the frames to `run_watch`
 * through a loopback MJPEG feed. It then maps each reported event back to a scene frame using the
 * feed's send times, scores the events against the scene's truth, cuts a clip around one event,
 * and prints and saves the figures. The feed must be started before the watch runs, and
 * `send_times` is read only after `stop` has joined every connection thread.
 */
#include "demo/demo.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <framepipe.h>
#include <nlohmann/json.hpp>

#include "demo/demo_page.h"
#include "demo/feed.h"
#include "demo/scene.h"
#include "demo/truth.h"
#include "output/console.h"
#include "output/naming.h"
#include "output/picture.h"
#include "watch/watch.h"

namespace framewatch {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kLeadIn = 40;          // first pictures sent at once, for the stream probe
constexpr double kWatchFps = 10;         // framepipe's most: every 150 ms picture is taken
constexpr int32_t kToleranceFrames = 3;  // how far a report may be from the truth
// Milliseconds kept on each side of the event's offset into its segment, so a clip spans at most 4
// s.
constexpr int32_t kClipMarginMs = 2000;

// Returns the folder to write into, or "" with *error set. A folder that already exists is
// accepted only when it is empty, so a run never mixes its files with an earlier run's.
std::string fresh_folder(const DemoOptions &options, std::string *error) {
  std::string dir = options.out_dir;
  if (dir.empty()) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    dir = std::string("framewatch-demo-") + stamp;
    // A taken timestamp name gets a suffix: if framewatch-demo-<stamp> exists, -2 is tried, then
    // -3, until a free name is found.
    for (int n = 2; fs::exists(dir); ++n)
      dir = std::string("framewatch-demo-") + stamp + "-" + std::to_string(n);
  }
  std::error_code ec;
  // The error_code overloads keep an unreadable path from throwing. An existing empty folder is
  // reused as is.
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
    *error = dir + " already exists and is not empty";
    return "";
  }
  fs::create_directories(dir, ec);
  // Both the error code and is_directory are checked, so the call fails unless `dir` is now a
  // folder.
  if (ec || !fs::is_directory(dir)) {
    *error = "cannot create " + dir + (ec ? ": " + ec.message() : "");
    return "";
  }
  return dir;
}

// A text file written whole, or removed and reported.
bool write_text(const std::string &path, const std::string &text) {
  std::string error;
  // `write_file` takes bytes, so the text is copied into a byte vector. Its error message goes to
  // the console with the demo prefix.
  if (write_file(path, std::vector<uint8_t>(text.begin(), text.end()), &error)) return true;
  console_message("framewatch demo: " + error);
  return false;
}

// The scene as an MP4 file, through the host encoding path.
bool write_scene_file(const Scene &scene, const std::string &path) {
  // If no output can be allocated, the function returns false before any frame is rendered.
  OutputData *output = alloc_output_data(path.c_str(), scene.width(), scene.height(), console_log);
  if (!output) return false;
  int32_t failures = 0;
  for (int32_t k = 0; k < scene.frame_count(); ++k) {
    // Timestamps are the frame index times the interval: with a 100 ms interval, frame 5 is
    // stamped 500.
    int64_t timestamp = int64_t{k} * scene.interval_ms();
    // Failures are counted rather than ending the loop. Every frame is attempted and the output is
    // always freed, and any failed frame makes the result false.
    failures += encode_and_write_rgb(output, scene.render(k).data(), scene.width(), scene.height(),
                                     &timestamp) != 0;
  }
  free_output_data(&output);
  return failures == 0;
}

// Appends one JPEG per scene frame to *jpegs, in frame order. It stops at the first empty encoding
// and returns false, with *error as `encode_jpeg` left it.
bool encode_feed(const Scene &scene, std::vector<std::vector<uint8_t>> *jpegs, std::string *error) {
  for (int32_t k = 0; k < scene.frame_count(); ++k) {
    std::vector<uint8_t> rgb = scene.render(k);
    jpegs->push_back(encode_jpeg(Picture(scene.width(), scene.height(), rgb.data()), error));
    if (jpegs->back().empty()) return false;
  }
  return true;
}

// Scene frame that a delivered frame showed: the feed's parser hands a
// picture on when the next one arrives, so picture k is captured at about
// the send time of picture k + 1.
int32_t scene_frame_at(int64_t time_ms, const std::vector<int64_t> &sent, int32_t interval_ms) {
  int32_t best = 0;
  int64_t best_distance = INT64_MAX;
  for (size_t k = 0; k < sent.size(); ++k) {
    // The last picture has no successor, so its capture is taken as one interval after its own
    // send. Example: with sent = {1000, 1100, 1200} and a 100 ms interval, the capture times are
    // 1100, 1200 and 1300. An event at 1190 maps to frame 1. Because the comparison is strict, a
    // tie keeps the earlier frame, and an empty `sent` gives 0.
    int64_t captured = k + 1 < sent.size() ? sent[k + 1] : sent[k] + interval_ms;
    int64_t distance = std::llabs(time_ms - captured);
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int32_t>(k);
    }
  }
  return best;
}

// Only events with a segment whose start time is known qualify. The first qualifying line crossing
// wins; if there is none, the first qualifying event wins. Returns null when no event qualifies.
const Event *clip_event(const std::vector<Event> &events) {
  const Event *chosen = nullptr;
  for (const Event &e : events) {
    if (e.segment.empty() || segment_start_ms(e.segment) < 0) continue;
    if (!chosen || (e.kind == EventKind::LineCrossed && chosen->kind != EventKind::LineCrossed))
      chosen = &e;
  }
  return chosen;
}

std::string cut_clip(const std::vector<Event> &events, const std::string &path) {
  const Event *event = clip_event(events);
  if (!event) return "";
  // Example: an event 7500 ms into its segment gives a cut from 5500 to 9500. An event 1000 ms in
  // gives a cut from 0 to 3000, because the start is clamped at 0.
  int64_t offset = event->time_ms - segment_start_ms(event->segment);
  int32_t from = static_cast<int32_t>(std::max<int64_t>(0, offset - kClipMarginMs));
  int32_t to = static_cast<int32_t>(offset + kClipMarginMs);
  return create_sub_clip(event->segment.c_str(), path.c_str(), from, to, console_log) == 0 ? path
                                                                                           : "";
}

}  // namespace

// Returns 1 on any setup or output failure, `run_watch`'s status when that is not 0, and otherwise
// 0 or `serve_demo_page`'s status.
int run_demo(const DemoOptions &options) {
  std::string error;
  std::string dir = fresh_folder(options, &error);
  if (dir.empty()) {
    console_message("framewatch demo: " + error);
    return 1;
  }
  Scene scene;
  const std::string scene_path = dir + "/scene.mp4";
  if (!write_scene_file(scene, scene_path)) {
    console_message("framewatch demo: cannot write " + scene_path);
    return 1;
  }
  // The same rules go to rules.json and to the camera, so the file records exactly what the watch
  // was given.
  const tracksift::Rules rules = scene.rules();
  if (!write_text(dir + "/rules.json", tracksift::rules_to_json(rules))) return 1;

  std::vector<std::vector<uint8_t>> jpegs;
  if (!encode_feed(scene, &jpegs, &error)) {
    console_message("framewatch demo: " + error);
    return 1;
  }
  MjpegFeed feed(std::move(jpegs), scene.interval_ms(), kLeadIn);
  if (!feed.start(&error)) {
    console_message("framewatch demo: " + error);
    return 1;
  }
  // The length is shown in whole seconds, because the integer division truncates.
  if (!options.quiet)
    console_message("framewatch demo: playing the scene (" + std::to_string(scene.frame_count()) +
                    " frames, " + std::to_string(scene.frame_count() * scene.interval_ms() / 1000) +
                    " s) as a live camera at " + feed.url());

  WatchSettings watch;
  CameraConfig &camera = watch.camera;
  camera.source = feed.url();
  camera.width = scene.width();
  camera.height = scene.height();
  camera.fps = kWatchFps;
  camera.rules = rules;
  camera.record_dir = dir + "/recording";
  camera.snapshots_dir = dir + "/snapshots";
  camera.once = true;  // the scene is played once: its end ends the watch
  // The duration is the scene's length in seconds plus 60.
  watch.duration_s = scene.frame_count() * scene.interval_ms() / 1000.0 + 60;
  watch.quiet = options.quiet;
  WatchReport report;
  int status = run_watch(watch, &report);
  // The feed is stopped before `send_times` is read. `stop` joins every connection thread, so no
  // send time is still being added.
  feed.stop();
  if (status != 0) return status;

  std::vector<int64_t> sent = feed.send_times();
  std::vector<ReportedEvent> reported;
  for (const Event &e : report.events)
    reported.push_back({e, scene_frame_at(e.time_ms, sent, scene.interval_ms())});
  // Each reported event carries the scene frame found from its time, and it counts when it lies
  // within kToleranceFrames of a truth event.
  TruthScore score = score_events(scene.truth(), reported, kToleranceFrames);
  const std::string clip = cut_clip(report.events, dir + "/clip.mp4");

  std::printf("\nframewatch demo: %lld frames watched, %zu events\n",
              static_cast<long long>(report.frames), report.events.size());
  std::printf("truth check: %d true, %d found, %d missed, %d false\n", score.truth, score.found,
              score.missed, score.falses);
  for (const std::string &note : score.notes) std::printf("  %s\n", note.c_str());
  std::printf("files in %s/:\n", dir.c_str());
  std::printf("  scene.mp4     the synthesised scene\n");
  for (const std::string &s : report.segments)
    std::printf("  recording/%s  the recording\n", base_name(s).c_str());
  if (!clip.empty()) std::printf("  clip.mp4      a clip cut from the recording around an event\n");
  std::printf("  snapshots/    %zu PNG pictures, one per frame with events\n",
              report.snapshots.size());
  std::printf("  rules.json    the rules used\n  summary.json  these figures\n");

  nlohmann::ordered_json summary;
  summary["frames"] = report.frames;
  summary["events"] = report.events.size();
  summary["truth"] = score.truth;
  summary["found"] = score.found;
  summary["missed"] = score.missed;
  summary["false"] = score.falses;
  summary["notes"] = score.notes;
  summary["scene"] = scene_path;
  summary["recording"] = report.segments;
  // When no clip was cut, "clip" is written as JSON null.
  summary["clip"] = clip.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(clip);
  summary["snapshots"] = report.snapshots;
  if (!write_text(dir + "/summary.json", summary.dump(2) + "\n")) return 1;
  // summary.json is written even when no clip could be cut, but that case still ends the demo with
  // status 1.
  if (clip.empty()) {
    console_message("framewatch demo: no clip could be cut from the recording");
    return 1;
  }
  // The page is served only after every file is written. The scene's last frame stands in as the
  // camera's latest picture.
  if (options.serve.empty()) return 0;
  return serve_demo_page(camera.record_dir, options.serve, scene.render(scene.frame_count() - 1),
                         scene.width(), scene.height());
}

}  // namespace framewatch
