// The per-frame analysis: colour planes, the background model, removal of
// shadows darker than the model's own shadow band, clean-up of the
// foreground, object labelling, and the object list (fragments of one object
// merged, small objects dropped).
#ifndef TRACKSIFT_DETECTOR_H
#define TRACKSIFT_DETECTOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pixsift.h>

#include "box.h"

namespace tracksift {

struct DetectorSettings {
  int32_t min_area = 150;         // pixels; smaller objects are dropped
  int32_t merge_gap = 3;          // fragments whose boxes come this close may be merged
  int32_t min_fragment = 4;       // smaller specks take no part in merging
  int32_t slow_margin = 4;        // the slow-learning area reaches this far around a protected box
  int32_t bootstrap_frames = 20;  // first frames learnt at the fast rate everywhere
  // Dark shadows: foreground pixels that keep this share of the background's
  // brightness (below the model's own shadow band), keep its colour and its
  // texture are shadow, not object.
  float shadow_low = 0.42f;
  float shadow_high = 0.95f;
  float shadow_colour = 9.0f;    // largest colour-difference error, 0..255 scale
  float shadow_texture = 0.45f;  // least correlation of the texture with the background's
  float flat_texture = 2.0f;     // background deviation (0..255) below which it has no texture
  float brightness_change =
      20.0f;                  // brightness difference (0..255) that makes foreground on its own
  float clean_level = 0.34f;  // blurred-mask level a pixel needs to stay foreground
  // Standard deviations of the frame's estimated sensor noise that make a
  // brightness difference on their own, when more than brightness_change.
  float noise_margin = 4.0f;
  // Above quiet_noise (standard deviation, 0..255) the clean-up level rises
  // by clean_per_noise per unit of noise, up to noisy_clean_level.
  float quiet_noise = 3.0f;
  float clean_per_noise = 0.02f;
  float noisy_clean_level = 0.6f;
  // The neighbourhood test: the brightness difference from the heaviest
  // mode, averaged over 3 x 3 pixels, makes foreground on its own beyond
  // noise_margin standard deviations of that average's own noise, and at
  // least local_change.
  float local_change = 8.0f;
  // What sways or shakes: a foreground pixel whose colour one of its
  // neighbours (see kNeighbours in detector.cpp) holds as background, within
  // neighbour_match times that mode's variance and within neighbour_noise
  // standard deviations of the noise in brightness (at least
  // neighbour_change), is background.
  float neighbour_match = 4.0f;
  float neighbour_noise = 1.0f;
  float neighbour_change = 12.0f;
};

// The value std::nth_element would put at values[values.size() / 2] (the
// upper median), exactly, for values that are all >= +0 and not NaN, whose
// bit patterns order as the values do: a few counting passes instead of a
// partial sort. `values` must not be empty; it is left as it was. `scratch`,
// when given, holds the values kept between passes, so that a caller who
// keeps it spares an allocation per call.
float upper_median(const std::vector<float> &values, std::vector<uint32_t> *scratch = nullptr);

class Detector {
 public:
  Detector(int32_t width, int32_t height, DetectorSettings settings);
  ~Detector();
  Detector(const Detector &) = delete;
  Detector &operator=(const Detector &) = delete;

  bool ok() const { return model_ != nullptr; }

  // Pixels (1 per pixel, width x height) where nothing becomes foreground;
  // a vector of another size is ignored.
  void set_ignored(std::vector<uint8_t> ignored);
  // The sensor noise estimated over the last frames, standard deviation on
  // the 0..255 scale.
  float noise() const { return noise_; }

  // Objects of one packed RGB frame of the detector's size. Inside the
  // `protect` boxes the background learns slowly, so that objects that stop
  // are not taken into the background at once; during the first
  // bootstrap_frames it learns fast everywhere. The first frame primes the
  // background and yields no objects.
  std::vector<Detection> process(const uint8_t *rgb, const std::vector<Box> &protect);

  // The masks of the last frame: foreground after shadow removal and
  // clean-up, and every pixel taken for shadow (by the model or the dark test).
  const std::vector<uint8_t> &foreground() const { return foreground_; }
  const std::vector<uint8_t> &shadow() const { return shadow_; }
  // The box outside which the last frame's foreground is empty.
  const Box &foreground_area() const { return area_; }

 private:
  void fill_rate_mask(const std::vector<Box> &protect);
  float light_gain();
  void mark_local_changes(float gain);
  enum LocalShadow { kNoShadow, kShadowColour, kHiddenShadow };
  // What mark_local_changes finds per pixel.
  enum LocalChange : uint8_t { kUnchanged, kChanged, kChangedToShadowColour, kDarker };
  LocalShadow local_shadow(int32_t x, int32_t y, float gain) const;
  Box mark_changes(float gain, Box *candidates);
  void remove_dark_shadows(const Box &candidates);
  bool is_dark_shadow_colour(size_t i, float gain) const;
  bool held_by_neighbour(int32_t x, int32_t y, float gain, float limit, bool skip_heaviest) const;
  bool keeps_texture(int32_t x, int32_t y) const;
  void clean_foreground(const Box &area);
  void find_objects(const Box &area, std::vector<Detection> *detections);
  void merge_fragments(LabeledObjInfoStruct *objects, int32_t count, int32_t columns);

  int32_t width_, height_;
  DetectorSettings settings_;
  PixelBackgroundModel *model_ = nullptr;
  int64_t frames_ = 0;
  std::vector<float> y_, cb_, cr_, blur_;
  // The brightness of every pixel's heaviest mode, handed out by the
  // model's update: read from here, not from the model, where that is cheaper.
  std::vector<float> background_y_;
  std::vector<float> difference_;  // brightness against the heaviest mode
  std::vector<float> local_;       // one row of sums of 3 differences above one another
  std::vector<uint8_t> rate_, foreground_, shadow_, candidate_, crop_, local_changed_;
  std::vector<int> labels_;
  std::vector<uint8_t> ignored_;
  float noise_ = 0;
  float local_noise_ = 0;  // standard deviation of the 3 x 3 mean's noise
  float local_limit_ = 0;  // the mean's difference that makes a neighbourhood changed
  Box area_;
  // The noise estimates' samples and the median's scratch, kept to spare
  // allocations per frame.
  std::vector<float> ratios_;
  std::vector<uint32_t> median_scratch_;
};

}  // namespace tracksift

#endif
