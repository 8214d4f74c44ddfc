// Runs the tests linked with it on one instruction-set path of the filters,
// forced for the whole process:
//   pixsift_path_tests --cpu-path=baseline|avx2|avx512 [Google Test flags]
// Exits with 77, which ctest counts as skipped, when this CPU cannot run the
// path, and with 2 on a missing or unknown path.
#include "cpu_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSkipped = 77;

struct NamedPath {
  const char *name;
  pixsift::CpuPath path;
};

constexpr NamedPath kPaths[] = {{"baseline", pixsift::CpuPath::baseline},
                                {"avx2", pixsift::CpuPath::avx2},
                                {"avx512", pixsift::CpuPath::avx512}};

const NamedPath *pathArgument(int argc, char **argv) {
  constexpr char kOption[] = "--cpu-path=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kOption, sizeof kOption - 1) != 0) continue;
    for (const NamedPath &p : kPaths) {
      if (std::strcmp(argv[i] + sizeof kOption - 1, p.name) == 0) return &p;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const NamedPath *chosen = pathArgument(argc, argv);
  if (chosen == nullptr) {
    std::fprintf(stderr, "usage: %s --cpu-path=baseline|avx2|avx512 [Google Test flags]\n",
                 argv[0]);
    return 2;
  }
  if (!pixsift::forcePath(chosen->path)) {
    std::printf("path %s: not run by this CPU, skipped\n", chosen->name);
    return kSkipped;
  }
  std::printf("filters forced onto the %s path\n", chosen->name);
  return RUN_ALL_TESTS();
}
