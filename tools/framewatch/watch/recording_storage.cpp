/*
 * Sets up the recording storage for a list of cameras. It picks the catalogue file, makes each
 * camera's folders and gives them absolute paths, opens the catalogue and reconciles it with the
 * files, warns about remote volumes, and starts a keeper that follows the retention policy. start
 * does all of this once; add_camera repeats the folder and attach steps for a camera that joins
 * later. Recording cameras get raw pointers to the catalogue and keeper, which this object owns.
 */
#include "watch/recording_storage.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include <diskkind.h>

#include "output/console.h"
#include "storage/reconcile.h"
#include "storage/volume.h"
#include "storage/wall_time.h"

namespace framewatch {

namespace {

// Network storage is the most common cause of lost footage: said at start.
void report_remote_volumes(const std::vector<CameraConfig> &cameras) {
  // Cameras that share a folder are reported once, because insert's second is false for a repeat.
  std::set<std::string> said;
  for (const CameraConfig &camera : cameras) {
    if (camera.record_dir.empty() || !said.insert(camera.record_dir).second) continue;
    // Only folders whose volume type string is exactly "Remote Volume" are reported.
    if (std::string(getVolumeType(camera.record_dir.c_str())) != "Remote Volume") continue;
    // A null name is shown as "?"; the name is freed after the message is built.
    char *name = getVolumeName(camera.record_dir.c_str());
    console_message("framewatch: " + (camera.name.empty() ? "" : camera.name + ": ") +
                    "recordings go to " + camera.record_dir + " on the remote volume \"" +
                    (name ? name : "?") +
                    "\": a slow network volume loses footage; a local disk is safer");
    freeVolumeName(name);
  }
}

// A recording camera's folder made, and its folders named by absolute
// paths: the catalogue names files so, and whoever reads it, from wherever,
// finds them.
void place_recordings(CameraConfig *camera) {
  if (camera->record_dir.empty()) return;
  std::error_code ignored;
  // The error_code overload keeps a failure from throwing, and the failure is not checked here.
  std::filesystem::create_directories(camera->record_dir, ignored);
  // lexically_normal drops "." and ".." parts; for example, "rec/../clips" run from /srv becomes
  // "/srv/clips".
  camera->record_dir = std::filesystem::absolute(camera->record_dir, ignored).lexically_normal();
  if (!camera->snapshots_dir.empty())
    camera->snapshots_dir =
        std::filesystem::absolute(camera->snapshots_dir, ignored).lexically_normal();
}

}  // namespace

std::string catalogue_path(const StorageConfig &config, const std::vector<CameraConfig> &cameras) {
  if (!config.database.empty()) return config.database;
  if (!config.path.empty()) return config.path + "/framewatch.db";
  for (const CameraConfig &camera : cameras)
    if (!camera.record_dir.empty()) return camera.record_dir + "/framewatch.db";
  return "";
}

std::unique_ptr<RecordingStorage> RecordingStorage::start(const StorageConfig &config,
                                                          std::vector<CameraConfig> *cameras,
                                                          bool quiet, bool *ok) {
  *ok = true;
  const std::string database = catalogue_path(config, *cameras);
  // Null with *ok still true happens only when no file can be named, so a set database or path
  // opens storage even when no camera records.
  if (database.empty()) return nullptr;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(database).parent_path(), ignored);
  // Folders are placed before the catalogue opens, so the reconcile below works on the absolute
  // record_dir paths.
  for (CameraConfig &camera : *cameras) place_recordings(&camera);

  std::unique_ptr<RecordingStorage> storage(new RecordingStorage());
  std::string error;
  storage->catalogue_ = Catalogue::open(database, CatalogueOptions{}, &error);
  if (!storage->catalogue_) {
    console_message("framewatch: " + error);
    *ok = false;
    return nullptr;
  }
  std::vector<RecordingPlace> places;
  std::vector<std::string> names;
  for (const CameraConfig &camera : *cameras) {
    names.push_back(camera.name);
    // Every camera is named to the keeper, but only recording cameras get a place to reconcile.
    if (!camera.record_dir.empty()) places.push_back({camera.name, recording_prefix(camera)});
  }
  const std::string reconciled =
      describe_reconcile(reconcile_catalogue(storage->catalogue_.get(), places, wall_clock_ms()));
  // The reconcile summary is printed only when it is non-empty and quiet is off.
  if (!reconciled.empty() && !quiet) console_message(reconciled);
  report_remote_volumes(*cameras);

  // Free room is kept on every volume that cameras record on; the storage
  // root (or the first recording camera's folder) is the one reported first.
  KeeperSettings settings;
  // For example, with no path and cameras A (no folder) then B ("/rec/b"), the volume path is
  // "/rec/b".
  settings.volume_path = config.path;
  for (const CameraConfig &camera : *cameras)
    if (settings.volume_path.empty() && !camera.record_dir.empty())
      settings.volume_path = camera.record_dir;
  // The retention policy is sized from the space of that one volume.
  settings.policy = retention_policy(config, volume_space(settings.volume_path));
  settings.cameras = names;
  for (const CameraConfig &camera : *cameras)
    if (!camera.record_dir.empty()) settings.camera_folders[camera.name] = camera.record_dir;
  // Keeper reports go to the console whether or not quiet is set.
  settings.report = [](const std::string &line) { console_message(line); };
  storage->keeper_ = std::make_unique<StorageKeeper>(storage->catalogue_.get(), settings);

  storage->segment_ms_ = config.segment_ms;
  // attach skips cameras that do not record, so their catalogue and keeper fields stay as they
  // were.
  for (CameraConfig &camera : *cameras) storage->attach(&camera);
  return storage;
}

void RecordingStorage::add_camera(CameraConfig *camera) const {
  place_recordings(camera);
  attach(camera);
}

void RecordingStorage::attach(CameraConfig *camera) const {
  if (camera->record_dir.empty()) return;
  camera->catalogue = catalogue_.get();
  camera->keeper = keeper_.get();
  camera->segment_ms = segment_ms_;
}

RecordingStorage::~RecordingStorage() {
  // The keeper is released before the catalogue it sweeps through; keeper_ is also declared later,
  // so member destruction order agrees.
  keeper_.reset();
  catalogue_.reset();
}

}  // namespace framewatch
