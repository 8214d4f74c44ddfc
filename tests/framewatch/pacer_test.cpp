// The watch's polling against framepipe's admission of pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "watch/pacer.h"

namespace {

// framepipe's ring admits a picture every 1.1 times the average interval
// between get_new_frame calls: that average in whole ms, plus a tenth of it
// rounded down, kept within 100..1000 ms. The frames it delivers per second
// at steady calls every `interval_s`.
double delivered_fps(double interval_s) {
  const auto average_ms = static_cast<int64_t>(std::lround(interval_s * 1000));
  const int64_t admission_ms = std::clamp<int64_t>(average_ms + average_ms / 10, 100, 1000);
  return 1000.0 / static_cast<double>(admission_ms);
}

TEST(Pacer, DeliversTheFrameRateAskedFor) {
  // framepipe delivers from 1 to 10 frames a second.
  for (double fps : {1.0, 2.0, 2.5, 3.0, 5.0, 7.0, 8.0, 10.0, 25.0}) {
    const double wanted = std::min(fps, 10.0);
    EXPECT_NEAR(delivered_fps(framewatch::poll_interval_s(fps)), wanted, 0.01 * wanted)
        << fps << " frames a second asked for";
  }
  // Calling at the rate wanted would deliver a tenth less.
  EXPECT_NEAR(delivered_fps(1.0 / 10), 10 / 1.1, 0.01);
}

}  // namespace
