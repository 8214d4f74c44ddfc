// Runs a pipeline over every frame of a family scene and scores the rule
// events it raised against the scene's truth.
#ifndef FRAMEWATCH_FAMILY_SCORE_H
#define FRAMEWATCH_FAMILY_SCORE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "demo/scene_family.h"
#include "demo/truth.h"
#include "output/event.h"

namespace framewatch {

// The events of one frame: frame index, its time in ms and packed RGB of the
// scene's size.
using FramePipeline =
    std::function<std::vector<Event>(int64_t frame, int64_t time_ms, const uint8_t *rgb)>;
// Changes a rendered frame in place before the pipeline sees it (a JPEG
// round trip, for instance).
using FrameFilter = std::function<void(std::vector<uint8_t> *rgb)>;

// Reports within one second of the truth count, and never fewer than three
// frames: a rule needs a few frames to be sure of what it saw.
int32_t family_tolerance(const FamilyScene &scene);

// Every frame through `filter` (when set) and then each of `pipelines`; a
// score per pipeline, in their order.
std::vector<TruthScore> run_family_scene(const FamilyScene &scene,
                                         const std::vector<FramePipeline> &pipelines,
                                         const FrameFilter &filter = {});

// framewatch's own analysis for the scene: its rules at its size.
FramePipeline analysis_pipeline(const FamilyScene &scene);

}  // namespace framewatch

#endif
