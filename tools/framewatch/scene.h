// The demo's synthetic scene: a textured static background, one person who
// walks into a region, stands and walks out again, another who crosses a line
// left to right with a shadow at their feet, and a slow dimming of the light.
// The generator knows when each rule event truly happens.
#ifndef FRAMEWATCH_SCENE_H
#define FRAMEWATCH_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

#include "events.h"
#include "rules.h"
#include "tracker.h"

namespace framewatch {

struct SceneSettings {
  int32_t width = 320;
  int32_t height = 240;
  int32_t interval_ms = 150;  // scene time between frames
  uint32_t seed = 7;
};

struct TruthEvent {
  EventKind kind = EventKind::ObjectEntered;
  int32_t frame = 0;
  std::string rule;
  Crossing direction = Crossing::Both;
  std::string who;
};

class Scene {
 public:
  explicit Scene(SceneSettings settings = {});

  int32_t width() const { return settings_.width; }
  int32_t height() const { return settings_.height; }
  int32_t interval_ms() const { return settings_.interval_ms; }
  int32_t frame_count() const { return frame_count_; }

  // Packed RGB, width x height x 3 bytes.
  void render(int32_t frame, uint8_t* rgb) const;
  std::vector<uint8_t> render(int32_t frame) const;

  // The rules the scene is made for, and the events they should raise.
  Rules rules() const;
  const std::vector<TruthEvent>& truth() const { return truth_; }

  // True box of walker 0 ("walker A") or 1 ("walker B") in a frame, clipped to
  // the picture; false when the walker is not in view.
  bool walker_box(int32_t walker, int32_t frame, Box* box) const;
  // Box of the shadow that follows walker B; false when not in view.
  bool shadow_box(int32_t frame, Box* box) const;

 private:
  struct Pose {
    double left = 0, feet = 0;  // pixels
    bool present = false;
  };
  Pose pose(int32_t walker, int32_t frame) const;
  double gain(int32_t frame) const;
  bool shadow_shape(int32_t frame, double* cx, double* cy, double* rx, double* ry) const;
  void compute_truth();

  SceneSettings settings_;
  int32_t frame_count_ = 0;
  std::vector<uint8_t> background_;
  std::vector<TruthEvent> truth_;
};

}  // namespace framewatch

#endif
