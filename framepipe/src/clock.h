// The stream engine's one wall clock. Every capture time, request time and
// recording decision reads it, so tests can replace it and run 900-second
// recording rules or pacing cases without waiting.
#ifndef FRAMEPIPE_CLOCK_H
#define FRAMEPIPE_CLOCK_H

#include <stdint.h>
#include <sys/time.h>

#include "internal.h"

struct WallTime {
  int32_t sec;
  int32_t usec;
  // Milliseconds since 1970: sec x 1000 + usec / 1000, in 64 bits.
  int64_t ms() const { return int64_t{sec} * 1000 + usec / 1000; }
};

// Fills `now` as gettimeofday does. Must be safe to call from any thread.
using WallClockSource = void (*)(struct timeval *now);

FRAMEPIPE_LOCAL WallTime wall_clock_now();

// Replaces the clock (tests only); null restores gettimeofday. Returns the
// source that was in use.
FRAMEPIPE_LOCAL WallClockSource set_wall_clock_source(WallClockSource source);

#endif
