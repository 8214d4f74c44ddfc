/*
 * Turns each RGB frame into colour planes, updates a pixel background model, labels the foreground
 * into objects, merges nearby fragments and keeps the objects at or above the minimum area. The
 * constructor sizes all buffers once and process reuses them. The first processed frame also seeds
 * the model.
 */
#include "detector.h"

#include <algorithm>

namespace framewatch {
namespace {

bool near(const LabeledObjInfoStruct& a, const LabeledObjInfoStruct& b, int32_t gap) {
  return a.xBegin <= b.xEnd + gap && b.xBegin <= a.xEnd + gap && a.yBegin <= b.yEnd + gap &&
         b.yBegin <= a.yEnd + gap;
}

}  // namespace

Detector::Detector(int32_t width, int32_t height, DetectorSettings settings)
    : width_(width), height_(height), settings_(settings) {
  const size_t pixels = static_cast<size_t>(width) * height;
  // With a non-positive size no model or buffers are made, so ok() is false and process returns
  // nothing.
  if (width <= 0 || height <= 0) return;
  model_ = cvCreatePixelBackgroundGMM(width, height);
  y_.resize(pixels);
  cb_.resize(pixels);
  cr_.resize(pixels);
  rate_.resize(pixels);
  foreground_.resize(pixels);
  shadow_.resize(pixels);
  // The label plane has two more rows and columns than the picture.
  labels_.resize(static_cast<size_t>(width + 2) * (height + 2));
}

Detector::~Detector() { cvReleasePixelBackgroundGMM(&model_); }

void Detector::merge_fragments(LabeledObjInfoStruct* objects, int32_t count) {
  std::vector<int32_t> candidates;
  for (int32_t i = 0; i < count; ++i)
    if (objects[i].area >= settings_.min_fragment) candidates.push_back(i);
  // mergeObjects keeps the larger object; repeat until no two boxes come close.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
      for (size_t j = i + 1; j < candidates.size(); ++j) {
        LabeledObjInfoStruct& a = objects[candidates[i]];
        LabeledObjInfoStruct& b = objects[candidates[j]];
        // near includes the gap: xEnd 10 and xBegin 13 with gap 3 count as near, since 13 <= 10 +
        // 3.
        if (a.area == 0 || b.area == 0 || !near(a, b, settings_.merge_gap)) continue;
        mergeObjects(labels_.data(), width_, objects, a.label, b.label);
        merged = true;
      }
    }
  }
}

std::vector<Detection> Detector::process(const uint8_t* rgb, const std::vector<Box>& tracked) {
  std::vector<Detection> detections;
  if (!model_) return detections;
  RGBtoYCbCr(width_, height_, rgb, y_.data(), cb_.data(), cr_.data());
  if (!primed_) {
    cvSetPixelBackgroundGMM(model_, y_.data(), cb_.data(), cr_.data());
    primed_ = true;
  }
  // Rate 1 marks pixels inside tracked boxes grown by slow_margin, and 0 marks the rest.
  std::fill(rate_.begin(), rate_.end(), 0);
  for (const Box& b : tracked) {
    int32_t m = settings_.slow_margin;
    int32_t l = std::max(0, b.left - m), r = std::min(width_, b.right + m);
    int32_t t = std::max(0, b.top - m), btm = std::min(height_, b.bottom + m);
    // std::max(l, r) keeps the range empty when a box lies wholly to the right of the picture and
    // r ends up below l.
    for (int32_t y = t; y < btm; ++y)
      std::fill(rate_.begin() + static_cast<size_t>(y) * width_ + l,
                rate_.begin() + static_cast<size_t>(y) * width_ + std::max(l, r), 1);
  }
  cvUpdatePixelBackgroundGMM(model_, rate_.data(), y_.data(), cb_.data(), cr_.data(),
                             foreground_.data(), shadow_.data());

  // The labels are cleared every frame before labelling.
  std::fill(labels_.begin(), labels_.end(), 0);
  LabeledObjInfoStruct* objects = nullptr;
  // FindObjects takes the height before the width.
  int32_t count = FindObjects(height_, width_, foreground_.data(), labels_.data(), &objects);
  if (objects) {
    merge_fragments(objects, count);
    for (int32_t i = 0; i < count; ++i) {
      const LabeledObjInfoStruct& o = objects[i];
      if (o.area >= settings_.min_area)
        detections.push_back({{o.xBegin, o.yBegin, o.xEnd, o.yEnd}, o.area});
    }
  }
  FreeInfoStructs(objects);
  return detections;
}

}  // namespace framewatch
