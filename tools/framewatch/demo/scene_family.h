// Families of synthetic scenes whose every parameter is drawn from a seed, so
// that the analysis can be scored on scenes no one looked at while tuning it.
// A family stresses one nuisance of real cameras (swaying plants, dark cast
// shadows, people in groups or passing, night noise at low light, light
// steps and camera shake, people in view at start-up) on top of everything
// else drawn at random: layout, rules, people (number, size, speed, pauses,
// paths, clothing and contrast), frame rate and JPEG quality. The generator
// knows every true rule event, from the people's true boxes.
#ifndef FRAMEWATCH_SCENE_FAMILY_H
#define FRAMEWATCH_SCENE_FAMILY_H

#include <cstdint>
#include <string>
#include <vector>

#include "demo/scene.h"
#include "output/analysis_types.h"

namespace framewatch {

enum class SceneFamily {
  Walk,     // people walking, pausing, some stopping for good; mild nuisances
  Foliage,  // swaying plants, some inside regions, amplitude 2-25 px
  Shadow,   // cast shadows 20-90 % darker than the ground
  Crowd,    // groups walking together and people passing each other
  Night,    // dim light, heavy sensor noise, clothing close to the ground
  Light,    // sudden light steps, drift and camera shake
  StartUp,  // people already in view when the camera starts
};

const char *scene_family_name(SceneFamily family);
// Every family, in the order above.
const std::vector<SceneFamily> &all_scene_families();
// The family called `name`; false when there is none.
bool scene_family_from_name(const std::string &name, SceneFamily *family);

// The drawn parameters that describe a scene as a whole (for reports).
struct FamilyParameters {
  double fps = 10;
  double noise = 0;    // standard deviation of the sensor noise, 0..255 scale
  double shake = 0;    // largest camera displacement, pixels
  int32_t plants = 0;  // swaying plants
  double sway = 0;     // the largest plant's sway amplitude, pixels
  double shadow = 1;   // brightness factor under cast shadows (1: no shadows)
  int32_t light_steps = 0;
  int32_t jpeg_quality = 0;  // 0: frames are used as rendered
};

class FamilyScene {
 public:
  FamilyScene(SceneFamily family, uint32_t seed, int32_t width = 320, int32_t height = 240);

  SceneFamily family() const { return family_; }
  uint32_t seed() const { return seed_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t interval_ms() const { return interval_ms_; }
  int32_t frame_count() const { return frame_count_; }
  const FamilyParameters &parameters() const { return parameters_; }

  // Packed RGB, width x height x 3 bytes, before any JPEG round trip.
  void render(int32_t frame, uint8_t *rgb) const;

  const Rules &rules() const { return rules_; }
  // True rule events, in frame order. People in view in the first frame
  // enter nothing there.
  const std::vector<TruthEvent> &truth() const { return truth_; }

  int32_t person_count() const { return static_cast<int32_t>(people_.size()); }
  // True box of a person in a frame (without camera shake), clipped to the
  // picture; false when the person is not in view.
  bool person_box(int32_t person, int32_t frame, Box *box) const;

 private:
  struct Rgb {
    double r, g, b;
  };
  struct Key {
    double t;     // seconds
    double x, y;  // the feet's middle, pixels
  };
  struct Person {
    std::string name;
    std::vector<Key> path;  // straight moves between keys; absent outside them
    double size = 50;       // height at the bottom of the picture, pixels
    Rgb skin, shirt, trousers;
    double stride = 0;  // leg swing phase speed, radians per pixel walked
  };
  struct Plant {
    double cx, cy, rx, ry;  // pixels
    double amplitude, hz, phase;
    Rgb light, dark;
    double leaf;  // leaf size, pixels
  };
  struct Pose {
    double x = 0, y = 0, walked = 0;
    bool present = false;
  };

  void draw_world();
  void draw_rules();
  void draw_people();
  Person draw_person(const std::string &name);
  std::vector<Key> draw_walk(double start, double size);
  void draw_plants();
  void draw_light();
  void draw_light_steps(double from, double to);
  Pose pose(const Person &person, double t) const;
  // Height of a person of `size` whose feet are at row `feet`: smaller farther up.
  double height_at(double size, double feet) const;
  bool figure(const Person &person, double t, double box[4]) const;
  double gain(double t) const;
  void compute_truth();
  double uniform(double lo, double hi);
  int32_t integer(int32_t lo, int32_t hi);
  bool chance(double p);
  Rgb clothing(const Rgb &ground, double contrast);

  SceneFamily family_;
  uint32_t seed_;
  uint64_t state_;  // the generator's random state
  int32_t width_, height_;
  int32_t interval_ms_ = 100;
  int32_t frame_count_ = 0;
  FamilyParameters parameters_;
  Rgb ground_{};
  double texture_ = 10;       // ground texture amplitude
  std::vector<float> world_;  // the static background with a margin for shake, RGB
  std::vector<float> noise_;  // sensor noise values that frames take stretches of
  std::vector<Person> people_;
  std::vector<Plant> plants_;
  double shadow_dx_ = 0, shadow_dy_ = 0;  // shadow offset per pixel of person height
  double base_gain_ = 1, drift_ = 0;
  std::vector<std::pair<double, double>> steps_;  // (time s, gain factor from then on)
  Rules rules_;
  std::vector<TruthEvent> truth_;
};

}  // namespace framewatch

#endif
