// Prints, for every synthetic scene kind, how the analysis scores against the
// scene's truth: true events, found, missed, false, precision, recall, F1, and
// the longest run of frames in which a box covered no person.
//
//   framewatch_scene_scores [WIDTHxHEIGHT] [INTERVAL_MS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/scene_score.h"

using namespace framewatch;

int main(int argc, char **argv) {
  SceneSettings settings;
  if (argc > 1 && std::sscanf(argv[1], "%dx%d", &settings.width, &settings.height) != 2) {
    std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT] [INTERVAL_MS]\n", argv[0]);
    return 2;
  }
  if (argc > 2) settings.interval_ms = std::atoi(argv[2]);
  constexpr int32_t kTolerance = 3;
  std::printf("%-13s %5s %5s %6s %5s %9s %6s %5s %8s\n", "scene", "true", "found", "missed",
              "false", "precision", "recall", "F1", "stale");
  TruthScore total;
  for (SceneKind kind : all_scene_kinds()) {
    settings.kind = kind;
    Scene scene(settings);
    SceneRun run = run_scene(scene, kTolerance);
    const TruthScore &s = run.score;
    std::printf("%-13s %5d %5d %6d %5d %9.2f %6.2f %5.2f %8d\n", scene_kind_name(kind), s.truth,
                s.found, s.missed, s.falses, precision(s), recall(s), f1(s), run.longest_stale);
    if (std::getenv("SCENE_NOTES"))
      for (const std::string &n : s.notes) std::printf("    %s\n", n.c_str());
    total.truth += s.truth;
    total.found += s.found;
    total.missed += s.missed;
    total.falses += s.falses;
  }
  std::printf("%-13s %5d %5d %6d %5d %9.2f %6.2f %5.2f\n", "all", total.truth, total.found,
              total.missed, total.falses, precision(total), recall(total), f1(total));
  return 0;
}
