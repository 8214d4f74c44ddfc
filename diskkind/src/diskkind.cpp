// The exported functions: thin C wrappers over the volume lookup.
#include <cstdlib>
#include <cstring>

#include "diskkind.h"
#include "volume_lookup.h"

namespace {

// These strings live for the whole program, so getVolumeType returns them directly and the caller
// must not release them.
constexpr char kLocalVolume[] = "Local Volume";
constexpr char kRemoteVolume[] = "Remote Volume";
constexpr char kUnknownVolume[] = "Unknown Volume";

}  // namespace

extern "C" char *getVolumeName(const char *path) {
  const std::optional<diskkind::Volume> volume = diskkind::locate_volume_on_system(path);
  if (!volume) return nullptr;
  // std::malloc pairs with std::free in freeVolumeName; the extra byte holds the NUL, so a
  // 5-character name takes 6 bytes. A failed allocation returns null, the same as no volume.
  char *name = static_cast<char *>(std::malloc(volume->name.size() + 1));
  if (name == nullptr) return nullptr;
  std::memcpy(name, volume->name.c_str(), volume->name.size() + 1);
  return name;
}

extern "C" const char *getVolumeType(const char *path) {
  const std::optional<diskkind::Volume> volume = diskkind::locate_volume_on_system(path);
  if (!volume) return kUnknownVolume;
  return volume->remote ? kRemoteVolume : kLocalVolume;
}

extern "C" void freeVolumeName(char *name) { std::free(name); }
