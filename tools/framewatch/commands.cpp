/*
 * Runs the clip, join, cameras and volume commands by passing parsed options to library calls.
 * Each prints its result to standard output, either the written file's path or a listing. Failures
 * go through console_message and return exit status 1.
 */
#include "commands.h"

#include <cstdio>
#include <vector>

#include <diskkind.h>
#include <framepipe.h>

#include "console.h"

namespace framewatch {

int run_clip(const ClipOptions &o) {
  if (create_sub_clip(o.input.c_str(), o.output.c_str(), o.from_ms, o.to_ms, console_log) != 0) {
    console_message("framewatch: no clip written (nothing of " + o.input +
                    " lies in the range, or it cannot be read)");
    return 1;
  }
  std::printf("%s\n", o.output.c_str());
  return 0;
}

int run_join(const JoinOptions &o) {
  // The pointers borrow from o.files, so they stay valid only while o lives; gaps_ms goes along as
  // a parallel array, one entry per file.
  std::vector<const char *> paths;
  for (const std::string &f : o.files) paths.push_back(f.c_str());
  if (create_clip(static_cast<int32_t>(paths.size()), paths.data(), o.gaps_ms.data(), o.from_ms,
                  o.to_ms, o.output.c_str(), console_log) != 0) {
    console_message("framewatch: no clip written");
    return 1;
  }
  std::printf("%s\n", o.output.c_str());
  return 0;
}

int run_cameras() {
  int32_t count = get_local_camera_count();
  if (count <= 0) {
    console_message("framewatch: no local cameras found");
    // Finding no cameras still exits 0.
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    const char *name = get_local_camera_name(i);
    // Prints lines in the device:N:Name form that a camera source accepts.
    std::printf("device:%d:%s\n", i, name ? name : "");
  }
  return 0;
}

int run_volume(const std::string &path) {
  char *name = getVolumeName(path.c_str());
  const char *kind = getVolumeType(path.c_str());
  std::printf("name: %s\nkind: %s\n", name ? name : "(unknown)", kind);
  // Taken before freeVolumeName, so the pointer is not read after it is released.
  bool known = name != nullptr;
  freeVolumeName(name);
  if (!known)
    console_message("framewatch: " + path + " is on no volume that can be named (does it exist?)");
  return known ? 0 : 1;
}

}  // namespace framewatch
