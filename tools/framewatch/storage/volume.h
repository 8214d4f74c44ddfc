// How much room a volume has.
#ifndef FRAMEWATCH_STORAGE_VOLUME_H
#define FRAMEWATCH_STORAGE_VOLUME_H

#include <cstdint>
#include <string>

namespace framewatch {

struct VolumeSpace {
  int64_t free_bytes = -1;   // what an unprivileged writer may still use; -1 unknown
  int64_t total_bytes = -1;  // the volume's size; -1 unknown
};

// The space of the volume holding `path` (an existing file or folder);
// both -1 when it cannot be read.
VolumeSpace volume_space(const std::string &path);

// Which volume holds `path` (an existing file or folder): the same number
// for paths on the same volume; -1 when it cannot be read.
int64_t volume_id(const std::string &path);

}  // namespace framewatch

#endif
