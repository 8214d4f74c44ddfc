// The storage of a run or a watch that records: the catalogue opened and
// reconciled with the files, the keeper sweeping by the retention policy,
// and every recording camera pointed at both.
#ifndef FRAMEWATCH_WATCH_RECORDING_STORAGE_H
#define FRAMEWATCH_WATCH_RECORDING_STORAGE_H

#include <memory>
#include <vector>

#include "storage/catalogue.h"
#include "storage/storage_config.h"
#include "storage/storage_keeper.h"
#include "watch/camera.h"

namespace framewatch {

// The catalogue file of a run: config.database, else framewatch.db under
// config.path, else in the first recording camera's folder; empty when no
// camera records.
std::string catalogue_path(const StorageConfig &config, const std::vector<CameraConfig> &cameras);

class RecordingStorage {
 public:
  // Nothing to keep when no camera records: returns null with *ok true.
  // Otherwise opens the catalogue (catalogue_path), reconciles
  // it, says on standard error where recordings go to a remote volume,
  // starts the keeper and sets each recording camera's catalogue, keeper and
  // segment length. A catalogue that cannot be opened: null, *ok false,
  // after saying why.
  static std::unique_ptr<RecordingStorage> start(const StorageConfig &config,
                                                 std::vector<CameraConfig> *cameras, bool quiet,
                                                 bool *ok);
  // Stops the keeper, then commits what is queued and closes the catalogue.
  ~RecordingStorage();

  // The catalogue, for queries (the web view); lives as long as this.
  Catalogue *catalogue() const { return catalogue_.get(); }

  // A camera that joins the running storage (a reload added or changed
  // it): its folders made and named as start does, its catalogue, keeper
  // and segment length set. Does nothing for a camera that does not record.
  // The keeper keeps room on the volumes it was started with: a folder on
  // another volume is swept only from the next start.
  void add_camera(CameraConfig *camera) const;

 private:
  RecordingStorage() = default;
  void attach(CameraConfig *camera) const;

  int64_t segment_ms_ = 0;
  std::unique_ptr<Catalogue> catalogue_;
  std::unique_ptr<StorageKeeper> keeper_;  // goes first: it uses the catalogue
};

}  // namespace framewatch

#endif
