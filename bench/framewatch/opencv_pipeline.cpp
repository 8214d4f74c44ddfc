/*
 * Runs packed RGB frames through OpenCV's MOG2 background model, cleans the foreground mask and
 * turns its connected components into detections for tracksift's tracker and event rules. The
 * constructor takes the frame size, minimum area, tracker settings and event rules from the rules.
 * The model, tracker and event logic all keep state from one process call to the next, so frames
 * must arrive in order.
 */
#include "opencv_pipeline.h"

#include <opencv2/imgproc.hpp>

#include "analysis.h"

namespace framewatch {

OpenCvPipeline::OpenCvPipeline(const tracksift::PixelRules &rules)
    : width_(rules.width),
      height_(rules.height),
      min_area_(rules.min_area),
      model_(cv::createBackgroundSubtractorMOG2(500, 16, true)),
      kernel_(cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3))),
      tracker_(tracksift::tracker_settings_for(rules)),
      events_(rules) {}

std::vector<Event> OpenCvPipeline::process(int64_t frame, int64_t time_ms, const uint8_t *rgb) {
  // Wraps the caller's buffer without copying it, so rgb must hold height_ * width_ * 3 bytes. The
  // const_cast only satisfies cv::Mat's constructor.
  cv::Mat picture(height_, width_, CV_8UC3, const_cast<uint8_t *>(rgb));
  model_->apply(picture, foreground_);
  // Values above 200 become 255 and everything else becomes 0, so only pixels that MOG2 marks as
  // full foreground (255) remain.
  cv::threshold(foreground_, mask_, 200, 255, cv::THRESH_BINARY);  // shadows are 127
  // Opening removes specks smaller than the 3 x 3 kernel, and the closing after it fills gaps of
  // that size. Both work in place on mask_.
  cv::morphologyEx(mask_, mask_, cv::MORPH_OPEN, kernel_);
  cv::morphologyEx(mask_, mask_, cv::MORPH_CLOSE, kernel_);
  const int count = cv::connectedComponentsWithStats(mask_, labels_, stats_, centroids_, 8, CV_32S);
  std::vector<tracksift::Detection> detections;
  // Label 0 is the background, so the components start at 1.
  for (int i = 1; i < count; ++i) {
    const int *s = stats_.ptr<int>(i);
    if (s[cv::CC_STAT_AREA] < min_area_) continue;
    const int l = s[cv::CC_STAT_LEFT], t = s[cv::CC_STAT_TOP];
    // The box is left, top, right and bottom with right and bottom exclusive: a component at left
    // 10 with width 5 gives 10..15.
    detections.push_back(
        {{l, t, l + s[cv::CC_STAT_WIDTH], t + s[cv::CC_STAT_HEIGHT]}, s[cv::CC_STAT_AREA]});
  }
  const tracksift::TrackerUpdate update = tracker_.update(detections);
  std::vector<Event> events;
  for (const tracksift::Event &e : events_.update(frame, time_ms, update, tracker_.tracks()))
    events.push_back(picture_event(e));
  return events;
}

}  // namespace framewatch
