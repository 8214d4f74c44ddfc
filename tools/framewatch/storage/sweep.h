// A retention sweep: plans with the catalogue's segments and the volume's
// room, deletes the files (with their events' snapshots), and records every
// deletion in the catalogue.
#ifndef FRAMEWATCH_STORAGE_SWEEP_H
#define FRAMEWATCH_STORAGE_SWEEP_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/catalogue.h"
#include "storage/retention.h"
#include "storage/volume.h"

namespace framewatch {

struct SweepSettings {
  RetentionPolicy policy;
  std::string volume_path;  // the storage root: its room is the one reported first
  // Each camera's recording folder. Free room is kept, and made after a
  // failed write, on each volume apart, from the segments on that volume:
  // cameras may record on different volumes. Segments of a camera not
  // listed count on the volume of their own folder.
  std::map<std::string, std::string> camera_folders;
  int64_t now_ms = 0;                // the clock for age
  int64_t room_needed_bytes = -1;    // after a failed write: free this much at least
  std::vector<std::string> cameras;  // cameras whose events without footage expire by age
  int64_t flush_timeout_ms = 10000;  // how long to wait for the catalogue to record it
};

struct SweepResult {
  int64_t segments = 0;                    // segment files deleted
  int64_t bytes = 0;                       // their size
  int64_t snapshots = 0;                   // snapshot files deleted
  std::map<std::string, int64_t> reasons;  // deletions by reason name
  std::set<std::string> cameras;           // cameras that lost footage
  std::vector<std::string> failures;       // files that could not be deleted, with why
  VolumeSpace space;                       // the root volume's room after the sweep
  // Each volume's room after the sweep, by volume_id; and the volume of each
  // camera of camera_folders.
  std::map<int64_t, VolumeSpace> volumes;
  std::map<std::string, int64_t> camera_volumes;
  std::string error;  // the catalogue could not be read; nothing was done
};

// Runs one sweep on the calling thread (it waits for the disk: never the
// analysis thread). A file already gone counts as deleted.
SweepResult sweep_storage(Catalogue *catalogue, const SweepSettings &settings);

// One line for standard error saying what the sweep did; empty when it
// deleted nothing and nothing failed.
std::string describe_sweep(const SweepResult &result);

}  // namespace framewatch

#endif
