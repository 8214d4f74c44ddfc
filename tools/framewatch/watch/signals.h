// SIGINT and SIGTERM as a request to stop: a watch, a run or a scan ends
// after the frame or picture in hand, so that its summary still tells how far
// it got.
#ifndef FRAMEWATCH_WATCH_SIGNALS_H
#define FRAMEWATCH_WATCH_SIGNALS_H

namespace framewatch {

// True once SIGINT or SIGTERM arrived while a StopSignals is alive.
bool stop_requested();

// While alive, SIGINT and SIGTERM request a stop; the previous handlers come
// back after. One at a time per process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

 private:
  struct Saved;
  Saved *saved_;
};

}  // namespace framewatch

#endif
