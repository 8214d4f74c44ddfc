// Scores reported events against the scene's truth.
#ifndef FRAMEWATCH_TRUTH_H
#define FRAMEWATCH_TRUTH_H

#include <cstdint>
#include <string>
#include <vector>

#include "demo/scene.h"
#include "output/event.h"

namespace framewatch {

struct ReportedEvent {
  Event event;
  int32_t scene_frame = 0;  // the scene frame the event's picture showed
};

struct TruthScore {
  int32_t truth = 0;  // true rule events
  int32_t found = 0;  // of them, reported once, right kind and direction, in time
  int32_t missed = 0;
  int32_t falses = 0;  // reported rule events that match no true one (duplicates included)
  std::vector<std::string> notes;  // one line per true event and per false report
};

// Rule events (entered, left, crossed) only; motion events are not scored.
// A report matches a true event of the same kind, rule and (for crossings)
// direction at most `tolerance` scene frames away; each true event takes one.
TruthScore score_events(const std::vector<TruthEvent> &truth,
                        const std::vector<ReportedEvent> &reported, int32_t tolerance);

}  // namespace framewatch

#endif
