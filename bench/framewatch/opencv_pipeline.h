// A typical OpenCV pipeline of the field, as a peer for framewatch's
// analysis: MOG2 with shadow marking (shadows dropped), 3 x 3 opening and
// closing, 8-connected components of at least the rules' minimum area, then
// framewatch's own tracker and rules.
#ifndef FRAMEWATCH_BENCH_OPENCV_PIPELINE_H
#define FRAMEWATCH_BENCH_OPENCV_PIPELINE_H

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include <cstdint>
#include <vector>

#include "events.h"
#include "output/event.h"
#include "rules.h"
#include "tracker.h"

namespace framewatch {

class OpenCvPipeline {
 public:
  explicit OpenCvPipeline(const tracksift::PixelRules &rules);

  // rgb: packed RGB at the rules' size.
  std::vector<Event> process(int64_t frame, int64_t time_ms, const uint8_t *rgb);

 private:
  int32_t width_, height_, min_area_;
  cv::Ptr<cv::BackgroundSubtractorMOG2> model_;
  cv::Mat kernel_, foreground_, mask_, labels_, stats_, centroids_;
  tracksift::Tracker tracker_;
  tracksift::EventLogic events_;
};

}  // namespace framewatch

#endif
