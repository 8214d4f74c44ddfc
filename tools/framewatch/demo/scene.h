// Synthetic scenes with known truth. The demo's scene has a textured static
// background, one person who walks into a region, stands and walks out
// again, another who crosses a line left to right with a shadow at their
// feet, and a slow dimming of the light. The other kinds each stage one
// nuisance of real cameras (people in view at start-up, swaying foliage, dark
// sun shadows, people passing each other, a group, low contrast) around the
// rules they should trigger. The generator knows when each rule event truly
// happens, and where every person is in every frame.
#ifndef FRAMEWATCH_SCENE_H
#define FRAMEWATCH_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output/analysis_types.h"
#include "output/event.h"

namespace framewatch {

enum class SceneKind {
  Demo,         // the demo's scene (above)
  StartUp,      // two people already in view when the camera starts, who then walk off
  Foliage,      // a swaying bush inside a region that a person walks through
  DarkShadow,   // a person with a dark sun shadow falling into a region they never enter
  Passing,      // two people walking towards each other who pass at a line
  Group,        // three people walking in file a few pixels apart
  LowContrast,  // a person dressed close to the floor's colour and brightness
};

const char *scene_kind_name(SceneKind kind);
// A value in -1..1 fixed for (a, b, c, seed): the scenes' texture, leaves and
// noise.
double hash_unit(uint32_t a, uint32_t b, uint32_t c, uint32_t seed);
// Every kind, in the order above.
const std::vector<SceneKind> &all_scene_kinds();

struct SceneSettings {
  SceneKind kind = SceneKind::Demo;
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

  SceneKind kind() const { return settings_.kind; }
  int32_t width() const { return settings_.width; }
  int32_t height() const { return settings_.height; }
  int32_t interval_ms() const { return settings_.interval_ms; }
  int32_t frame_count() const { return frame_count_; }

  // Packed RGB, width x height x 3 bytes.
  void render(int32_t frame, uint8_t *rgb) const;
  std::vector<uint8_t> render(int32_t frame) const;

  // The rules the scene is made for, and the events they should raise.
  Rules rules() const;
  const std::vector<TruthEvent> &truth() const { return truth_; }

  // The people of the scene: walker 0 is "walker A", 1 "walker B", and so on.
  int32_t walker_count() const { return static_cast<int32_t>(walkers_.size()); }
  // True box of a walker in a frame, clipped to the picture; false when the
  // walker is not in view.
  bool walker_box(int32_t walker, int32_t frame, Box *box) const;
  // Box of the first shadow-casting walker's shadow; false when not in view.
  bool shadow_box(int32_t frame, Box *box) const;
  // Box of the swaying bush (Foliage scenes); false in other scenes.
  bool foliage_box(Box *box) const;

 private:
  struct Key {
    int32_t frame;
    double left, feet;  // fractions of the picture width and height
  };
  struct Walker {
    std::string name;
    std::vector<Key> path;  // straight moves between keys; absent outside them
    int32_t look = 0;       // index into the clothing table
    double shadow = 0;      // shadow brightness factor, 0 for none
    double shadow_dx = 0, shadow_dy = 0, shadow_rx = 0, shadow_ry = 0;  // picture fractions
  };
  struct Pose {
    double left = 0, feet = 0;  // pixels
    bool present = false;
  };

  void build_demo();
  void build_kind();
  Pose pose(int32_t walker, int32_t frame) const;
  double gain(int32_t frame) const;
  bool shadow_shape(int32_t walker, int32_t frame, double *cx, double *cy, double *rx,
                    double *ry) const;
  bool shadow_box(int32_t walker, int32_t frame, Box *box) const;
  void compute_truth();

  SceneSettings settings_;
  int32_t frame_count_ = 0;
  std::vector<Walker> walkers_;
  Rules rules_;
  double dimming_ = 0;  // light lost over the whole scene
  double noise_ = 2.0;  // amplitude of the per-frame sensor noise
  Box foliage_;         // the bush, empty when there is none
  std::vector<uint8_t> background_;
  std::vector<TruthEvent> truth_;
};

}  // namespace framewatch

#endif
