// The storage keeper: a thread of its own that sweeps by the retention
// policy now and then, and at once when a recorder could not write for lack
// of room. It tells the recorders whether the volume is full (nothing left
// that may be deleted) so that they pause and resume. Nothing here waits on
// the caller's side.
#ifndef FRAMEWATCH_STORAGE_STORAGE_KEEPER_H
#define FRAMEWATCH_STORAGE_STORAGE_KEEPER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/catalogue.h"
#include "storage/retention.h"

namespace framewatch {

struct KeeperSettings {
  RetentionPolicy policy;
  std::string volume_path;           // the storage root
  std::vector<std::string> cameras;  // every camera, for events without footage
  // Each recording camera's folder: free room is kept on each one's volume
  // (see SweepSettings::camera_folders) and reported by state(camera).
  std::map<std::string, std::string> camera_folders;
  int64_t interval_ms = 30000;  // between two sweeps
  // Room a recorder needs to go on after a failed write, at least: more
  // when the largest segment on disk is bigger (twice its size).
  int64_t least_room_bytes = 4 << 20;
  std::function<int64_t()> now_ms;  // the clock for age; null: the system clock
  // Receives each sweep's line (see describe_sweep); null: standard error.
  std::function<void(const std::string &)> report;
};

// What the recorders read, any time.
struct KeeperState {
  int64_t sweeps = 0;       // sweeps done so far
  bool full = false;        // a recorder needs room and none could be made (on the volume)
  int64_t free_bytes = -1;  // the volume's free room after the last sweep; -1 unknown
};

class StorageKeeper {
 public:
  // Borrows *catalogue, which must outlive the keeper. Starts the thread;
  // the first sweep runs at once.
  StorageKeeper(Catalogue *catalogue, KeeperSettings settings);
  // Stops the thread, waiting for a sweep under way.
  ~StorageKeeper();
  StorageKeeper(const StorageKeeper &) = delete;
  StorageKeeper &operator=(const StorageKeeper &) = delete;

  // A recorder could not write: the next sweep, at once, deletes in
  // retention order until the room it needs is free. Never waits.
  void room_needed();
  // Asks for a sweep now (a test, or after the configuration changed).
  void sweep_now();
  // For the storage root's volume: full when any volume is.
  KeeperState state() const;
  // For the volume of a camera of camera_folders (others: as state()).
  KeeperState state(const std::string &camera) const;
  // Waits until `sweeps` sweeps are done (at most timeout_ms); for tests
  // and orderly shutdown. Returns whether they are.
  bool wait_for_sweeps(int64_t sweeps, int64_t timeout_ms) const;

 private:
  void run();
  void sweep(bool room);
  int64_t room_wanted() const;

  Catalogue *catalogue_;
  const KeeperSettings settings_;

  mutable std::mutex mutex_;                 // guards the fields below
  mutable std::condition_variable changed_;  // a request came, stop was set, a sweep ended
  bool stop_ = false;
  bool room_asked_ = false;  // a recorder asked for room since the last sweep began
  bool sweep_asked_ = true;  // a sweep was asked for (the first one at start)
  bool full_ = false;        // some volume is full
  int64_t sweeps_ = 0;
  int64_t free_bytes_ = -1;
  std::map<int64_t, KeeperState> volumes_;         // by volume_id, after the last sweep
  std::map<std::string, int64_t> camera_volumes_;  // camera -> volume_id
  std::thread thread_;                             // last member: starts once the rest is ready
};

}  // namespace framewatch

#endif
