// How often a watch asks framepipe for a frame.
#ifndef FRAMEWATCH_PACER_H
#define FRAMEWATCH_PACER_H

#include <chrono>

namespace framewatch {

// framepipe admits a picture into its ring every 1.1 times the average
// interval between get_new_frame calls (that average in whole ms, the
// admission interval kept within 100..1000 ms), so a watch that wants `fps`
// frames a second calls 1.1 times as often. Returns the interval between
// calls in seconds; fps must be above 0.
double poll_interval_s(double fps);

// Calls at poll_interval_s(fps) on the steady clock; a late round does not
// make the next ones come faster.
class Pacer {
 public:
  explicit Pacer(double fps);

  // Sleeps until the next call is due.
  void wait();

 private:
  using Clock = std::chrono::steady_clock;
  Clock::duration interval_;
  Clock::time_point next_;
};

}  // namespace framewatch

#endif
