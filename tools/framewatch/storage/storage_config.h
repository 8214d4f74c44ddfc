// The "storage" section of a run's configuration:
//   "storage": {"path": "/srv/footage", "segment_s": 60, "max_age_h": 72,
//               "max_bytes": "500G", "min_free_bytes": "5%",
//               "event_max_age_h": 720, "database": "framewatch.db",
//               "cameras": {"door": {"max_age_h": 24, "max_bytes": "50G",
//                                    "event_max_age_h": 168}}}
// Every key is optional. Sizes are numbers of bytes or text as
// parse_byte_limit reads it; only min_free_bytes takes a share ("5%").
#ifndef FRAMEWATCH_STORAGE_STORAGE_CONFIG_H
#define FRAMEWATCH_STORAGE_STORAGE_CONFIG_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "storage/byte_size.h"
#include "storage/retention.h"
#include "storage/volume.h"

namespace framewatch {

// One camera's limits as written; -1 (or an unset ByteLimit): not given.
struct StorageLimits {
  double max_age_h = -1;
  double event_max_age_h = -1;
  ByteLimit max_bytes;
};

struct StorageConfig {
  std::string path;            // root of the recordings: PATH/NAME per camera; empty: none given
  int64_t segment_ms = 60000;  // segment length: 10..900 s
  StorageLimits limits;        // every camera's, unless it has its own
  std::map<std::string, StorageLimits> cameras;  // a camera's own, over the shared ones
  ByteLimit max_bytes;                           // all cameras together
  ByteLimit min_free_bytes;                      // room the volume keeps free
  std::string database;  // the catalogue file; empty: framewatch.db under path
};

// Reads the section. `folder` (ending in '/', or empty) is where relative
// paths start; `cameras` names the cameras an override may name. Returns
// false with *place (the key in dotted form, "storage.max_bytes") and
// *fault set; *config is untouched then.
bool read_storage_config(const nlohmann::json &section, const std::string &folder,
                         const std::vector<std::string> &cameras, StorageConfig *config,
                         std::string *place, std::string *fault);

// The retention policy of a configuration on a volume of the given size (a
// share of the volume needs it).
RetentionPolicy retention_policy(const StorageConfig &config, const VolumeSpace &space);

}  // namespace framewatch

#endif
