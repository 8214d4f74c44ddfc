// The per-frame analysis: colour planes, the background model, object
// labelling, and clean-up of the object list (fragments merged, small
// objects dropped).
#ifndef FRAMEWATCH_DETECTOR_H
#define FRAMEWATCH_DETECTOR_H

#include <cstdint>
#include <vector>

#include <pixsift.h>

#include "tracker.h"

namespace framewatch {

struct DetectorSettings {
  int32_t min_area = 150;     // pixels; smaller objects are dropped
  int32_t merge_gap = 3;      // fragments whose boxes come this close are merged
  int32_t min_fragment = 4;   // smaller specks take no part in merging
  int32_t slow_margin = 4;    // the slow-learning area reaches this far around a tracked box
};

class Detector {
 public:
  Detector(int32_t width, int32_t height, DetectorSettings settings);
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  bool ok() const { return model_ != nullptr; }

  // Objects of one packed RGB frame of the detector's size. Inside the
  // `tracked` boxes the background learns slowly, so that objects that stop
  // are not taken into the background at once. The first frame primes the
  // background and yields no objects.
  std::vector<Detection> process(const uint8_t* rgb, const std::vector<Box>& tracked);

  const std::vector<uint8_t>& foreground() const { return foreground_; }
  const std::vector<uint8_t>& shadow() const { return shadow_; }

 private:
  void merge_fragments(LabeledObjInfoStruct* objects, int32_t count);

  int32_t width_, height_;
  DetectorSettings settings_;
  PixelBackgroundModel* model_ = nullptr;
  bool primed_ = false;
  std::vector<float> y_, cb_, cr_;
  std::vector<uint8_t> rate_, foreground_, shadow_;
  std::vector<int> labels_;
};

}  // namespace framewatch

#endif
