/*
 * Spaces frame requests on a fixed steady-clock schedule that starts when the Pacer is built.
 */
#include "watch/pacer.h"

#include <thread>

namespace framewatch {

// For example, 10 fps gives 1/11 s, about 91 ms.
double poll_interval_s(double fps) { return 1.0 / (fps * 1.1); }

Pacer::Pacer(double fps)
    : interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(poll_interval_s(fps)))),
      next_(Clock::now()) {}

void Pacer::wait() {
  next_ += interval_;
  const auto now = Clock::now();
  if (next_ < now) next_ = now;
  std::this_thread::sleep_until(next_);
}

}  // namespace framewatch
