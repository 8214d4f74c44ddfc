/*
 * Wraps statvfs and stat. Free room counts f_bavail, so blocks reserved for privileged writers are
 * excluded, and a volume's id is st_dev.
 */
#include "storage/volume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace framewatch {

VolumeSpace volume_space(const std::string &path) {
  VolumeSpace space;
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return space;
  // Block counts are multiplied by the fragment size f_frsize.
  space.free_bytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  space.total_bytes = static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize);
  return space;
}

int64_t volume_id(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_dev);
}

}  // namespace framewatch
