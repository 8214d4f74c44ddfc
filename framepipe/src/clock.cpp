/*
 * Reads wall time through a function pointer held atomically, so any thread can read it while
 * tests swap it.
 */
#include "clock.h"

#include <atomic>

namespace {

void system_wall_clock(struct timeval *now) { gettimeofday(now, nullptr); }

std::atomic<WallClockSource> clock_source{system_wall_clock};

}  // namespace

WallTime wall_clock_now() {
  struct timeval now {};
  clock_source.load(std::memory_order_acquire)(&now);
  return WallTime{static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)};
}

WallClockSource set_wall_clock_source(WallClockSource source) {
  // Null falls back to gettimeofday, so the pointer stays callable.
  return clock_source.exchange(source ? source : system_wall_clock, std::memory_order_acq_rel);
}
