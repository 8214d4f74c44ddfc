/*
 * Runs family scenes through frame pipelines and scores each pipeline. Every frame is rendered
 * once into one buffer and, when a filter is set, changed in place. It is then handed to each
 * pipeline in order, and the events each pipeline returns are tagged with the frame index.
 * `analysis_pipeline` holds its analyzer through a shared_ptr captured by the lambda, so copies of
 * the returned function share one analyzer and its state across frames.
 */
#include "demo/family_score.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "analysis.h"

namespace framewatch {

int32_t family_tolerance(const FamilyScene &scene) {
  // Example: a 100 ms interval gives 10 frames, while a 500 ms interval gives 2, which is raised
  // to 3.
  return std::max(3, static_cast<int32_t>(std::lround(1000.0 / scene.interval_ms())));
}

std::vector<TruthScore> run_family_scene(const FamilyScene &scene,
                                         const std::vector<FramePipeline> &pipelines,
                                         const FrameFilter &filter) {
  // The buffer is reused for every frame, and the filter runs before any pipeline. As a result,
  // every pipeline sees the same filtered picture.
  std::vector<uint8_t> rgb(static_cast<size_t>(scene.width()) * scene.height() * 3);
  std::vector<std::vector<ReportedEvent>> reported(pipelines.size());
  for (int32_t f = 0; f < scene.frame_count(); ++f) {
    scene.render(f, rgb.data());
    if (filter) filter(&rgb);
    for (size_t p = 0; p < pipelines.size(); ++p)
      for (const Event &e : pipelines[p](f, int64_t{f} * scene.interval_ms(), rgb.data()))
        reported[p].push_back({e, f});
  }
  std::vector<TruthScore> scores;
  scores.reserve(reported.size());
  for (const std::vector<ReportedEvent> &r : reported)
    scores.push_back(score_events(scene.truth(), r, family_tolerance(scene)));
  return scores;
}

FramePipeline analysis_pipeline(const FamilyScene &scene) {
  PixelRules rules;
  std::string error;
  to_pixels(scene.rules(), scene.width(), scene.height(), &rules, &error);
  auto analyzer = std::make_shared<tracksift::Analyzer>(
      rules, tracksift::detector_settings_for(rules), tracksift::tracker_settings_for(rules));
  return [analyzer](int64_t frame, int64_t time_ms, const uint8_t *rgb) {
    std::vector<Event> events;
    for (const tracksift::Event &e : analyzer->process(frame, time_ms, rgb).events)
      events.push_back(picture_event(e));
    return events;
  };
}

}  // namespace framewatch
