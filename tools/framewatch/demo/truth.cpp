/*
 * Matches true rule events to reported events greedily, in truth order, and counts found, missed
 * and false reports, writing one note line for each. The used flags let each report match at most
 * one true event.
 */
#include "demo/truth.h"

#include <cstdlib>

namespace framewatch {
namespace {

bool is_rule_event(EventKind kind) {
  return kind == EventKind::ObjectEntered || kind == EventKind::ObjectLeft ||
         kind == EventKind::LineCrossed;
}

// Direction counts only for line crossings; entered and left events match on kind and rule alone.
bool same_fact(const TruthEvent &t, const Event &e) {
  return t.kind == e.kind && t.rule == e.rule &&
         (t.kind != EventKind::LineCrossed || t.direction == e.direction);
}

std::string describe(EventKind kind, const std::string &rule, Crossing direction) {
  std::string text = std::string(event_name(kind)) + " " + rule;
  if (kind == EventKind::LineCrossed) text += std::string(" ") + crossing_name(direction);
  return text;
}

}  // namespace

TruthScore score_events(const std::vector<TruthEvent> &truth,
                        const std::vector<ReportedEvent> &reported, int32_t tolerance) {
  TruthScore score;
  std::vector<bool> used(reported.size(), false);
  // The matching is greedy: an earlier true event takes its nearest report even when a later true
  // event has no other match.
  for (const TruthEvent &t : truth) {
    ++score.truth;
    // The nearest unused report of the same fact within the tolerance.
    int32_t best = -1;
    for (size_t i = 0; i < reported.size(); ++i) {
      if (used[i] || !same_fact(t, reported[i].event)) continue;
      int32_t distance = std::abs(reported[i].scene_frame - t.frame);
      // The strict < keeps the earlier report on a tie. With a true event at 10, reports at 8 and
      // 12 and tolerance 2, the report at 8 is chosen.
      if (distance <= tolerance &&
          (best < 0 || distance < std::abs(reported[best].scene_frame - t.frame)))
        best = static_cast<int32_t>(i);
    }
    std::string what = t.who + " " + describe(t.kind, t.rule, t.direction) + " at scene frame " +
                       std::to_string(t.frame);
    if (best < 0) {
      ++score.missed;
      score.notes.push_back("missed: " + what);
      continue;
    }
    used[best] = true;
    ++score.found;
    score.notes.push_back("found:  " + what + " (reported at scene frame " +
                          std::to_string(reported[best].scene_frame) + ", track " +
                          std::to_string(reported[best].event.track) + ")");
  }
  for (size_t i = 0; i < reported.size(); ++i) {
    const Event &e = reported[i].event;
    // Only unmatched rule events are false. A second report of a fact already matched ends up
    // here, while motion and source events never do.
    if (used[i] || !is_rule_event(e.kind)) continue;
    ++score.falses;
    score.notes.push_back("false:  track " + std::to_string(e.track) + " " +
                          describe(e.kind, e.rule, e.direction) + " at scene frame " +
                          std::to_string(reported[i].scene_frame));
  }
  return score;
}

}  // namespace framewatch
