// Retention: which segment files go, in which order, and why. A pure plan
// made from the catalogue's rows, the limits and the volume's room; the
// sweep carries it out.
#ifndef FRAMEWATCH_STORAGE_RETENTION_H
#define FRAMEWATCH_STORAGE_RETENTION_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "storage/catalogue.h"
#include "storage/volume.h"

namespace framewatch {

// One camera's limits; -1: none.
struct RetentionLimits {
  int64_t max_age_ms = -1;        // segments whose last frame is older go
  int64_t event_max_age_ms = -1;  // segments holding events are kept this long
                                  // instead, when it is longer than max_age_ms
  int64_t max_bytes = -1;         // the camera's segments together
};

struct RetentionPolicy {
  RetentionLimits defaults;                        // for every camera not listed below
  std::map<std::string, RetentionLimits> cameras;  // a camera's own limits, whole
  int64_t max_bytes = -1;                          // every camera's segments together; -1 none
  int64_t min_free_bytes = -1;                     // room each volume keeps free; -1 none
  double min_free_percent = -1;  // or this share (0..100) of each volume's size; -1 none
  const RetentionLimits &limits(const std::string &camera) const;
};

// Why a segment goes.
enum class DeletionReason {
  Age,        // older than its camera's age limit
  Size,       // over its camera's or the total byte limit
  FreeSpace,  // the volume had less free room than min_free_bytes
  FullDisk,   // a write failed for lack of room (room_needed)
};
const char *deletion_reason_name(DeletionReason reason);

struct PlannedDeletion {
  SegmentRow segment;
  DeletionReason reason = DeletionReason::Age;
};

// The segments to delete, in the order to delete them. Never an open
// segment. First every segment past its camera's age; then, oldest first,
// each camera's over its byte limit, then every camera's over the total
// limit, then while the volume's free room (counting what the plan frees)
// stays under min_free_bytes, then under room_needed_bytes (a failed write;
// -1 none). `segments` are taken to be on the one volume of `space`
// (min_free_percent is not used here: the sweep resolves it per volume). Size and room take the
// oldest footage first, with or without events. `segments` may come in any order; `now_ms` is the
// clock for age.
std::vector<PlannedDeletion> plan_retention(const std::vector<SegmentRow> &segments,
                                            const RetentionPolicy &policy, int64_t now_ms,
                                            const VolumeSpace &space,
                                            int64_t room_needed_bytes = -1);

}  // namespace framewatch

#endif
