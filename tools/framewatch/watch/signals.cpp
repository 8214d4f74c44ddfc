/*
 * Signal handlers here only set flags, which stop_requested and take_reload_request read from
 * ordinary code; StopSignals installs the handlers and puts the saved previous ones back when
 * destroyed.
 */
#include "watch/signals.h"

#include <signal.h>

namespace framewatch {
namespace {

volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_reload_requested = 0;

void request_stop(int) { g_stop_requested = 1; }
void request_reload(int) { g_reload_requested = 1; }

}  // namespace

bool stop_requested() { return g_stop_requested != 0; }

bool take_reload_request() {
  // Several SIGHUPs before this call leave one set flag, so they count as one reload.
  if (g_reload_requested == 0) return false;
  g_reload_requested = 0;
  return true;
}

struct StopSignals::Saved {
  struct sigaction old_int {};
  struct sigaction old_term {};
  struct sigaction old_hup {};
};

StopSignals::StopSignals(bool reload) : saved_(new Saved) {
  // Cleared so that a signal caught under an earlier StopSignals does not stop this one at once.
  g_stop_requested = 0;
  g_reload_requested = 0;
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &saved_->old_int);
  sigaction(SIGTERM, &action, &saved_->old_term);
  // The same action is reused, so without reload SIGHUP requests a stop.
  if (reload) action.sa_handler = request_reload;
  sigaction(SIGHUP, &action, &saved_->old_hup);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &saved_->old_int, nullptr);
  sigaction(SIGTERM, &saved_->old_term, nullptr);
  sigaction(SIGHUP, &saved_->old_hup, nullptr);
  delete saved_;
}

}  // namespace framewatch
