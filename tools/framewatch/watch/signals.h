// SIGINT and SIGTERM as a request to stop: a watch, a run or a scan ends
// after the frame or picture in hand, so that its summary still tells how far
// it got. SIGHUP asks a run to read its configuration again; elsewhere it is
// a request to stop like the others (a closed terminal, say).
#ifndef FRAMEWATCH_WATCH_SIGNALS_H
#define FRAMEWATCH_WATCH_SIGNALS_H

namespace framewatch {

// True once SIGINT or SIGTERM (or SIGHUP without reloading) arrived while a
// StopSignals is alive.
bool stop_requested();

// True once per SIGHUP that arrived while a StopSignals that reloads is
// alive (several before the call count as one).
bool take_reload_request();

// While alive, SIGINT, SIGTERM and SIGHUP are handled as above; the previous
// handlers come back after. One at a time per process.
class StopSignals {
 public:
  // reload: SIGHUP asks for a reload (take_reload_request) instead of a stop.
  explicit StopSignals(bool reload = false);
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

 private:
  struct Saved;
  Saved *saved_;
};

}  // namespace framewatch

#endif
