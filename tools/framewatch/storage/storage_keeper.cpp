#include "storage/storage_keeper.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "storage/sweep.h"
#include "storage/volume.h"
#include "storage/wall_time.h"

namespace framewatch {

namespace {

constexpr int64_t kFullRecheckMs = 2000;

}  // namespace

StorageKeeper::StorageKeeper(Catalogue *catalogue, KeeperSettings settings)
    : catalogue_(catalogue), settings_(std::move(settings)), thread_([this] { run(); }) {}

StorageKeeper::~StorageKeeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StorageKeeper::room_needed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    room_asked_ = true;
  }
  changed_.notify_all();
}

void StorageKeeper::sweep_now() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sweep_asked_ = true;
  }
  changed_.notify_all();
}

KeeperState StorageKeeper::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return KeeperState{sweeps_, full_, free_bytes_};
}

KeeperState StorageKeeper::state(const std::string &camera) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto id = camera_volumes_.find(camera);
  auto volume = id == camera_volumes_.end() ? volumes_.end() : volumes_.find(id->second);
  if (volume == volumes_.end()) return KeeperState{sweeps_, full_, free_bytes_};
  KeeperState state = volume->second;
  state.sweeps = sweeps_;
  return state;
}

bool StorageKeeper::wait_for_sweeps(int64_t sweeps, int64_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return sweeps_ >= sweeps; });
}

void StorageKeeper::run() {
  // Named, so that its CPU shows apart (top -H, /proc/PID/task).
  pthread_setname_np(pthread_self(), "fw-keeper");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // While full, room is looked for often: it may come back any time.
    const int64_t wait_ms =
        full_ ? std::min<int64_t>(settings_.interval_ms, kFullRecheckMs) : settings_.interval_ms;
    changed_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                      [&] { return stop_ || room_asked_ || sweep_asked_; });
    if (stop_) return;
    // A recorder that has been refused stays refused until room is made:
    // while full, every sweep looks for room again.
    const bool room = room_asked_ || full_;
    room_asked_ = false;
    sweep_asked_ = false;
    lock.unlock();
    sweep(room);
    lock.lock();
  }
}

// The room a recorder needs: the least configured, or twice the largest
// segment, or the free room the policy keeps, whichever is most.
int64_t StorageKeeper::room_wanted() const {
  int64_t largest = 0;
  std::vector<SegmentRow> segments;
  std::string error;
  if (catalogue_->all_segments(&segments, &error))
    for (const SegmentRow &s : segments) largest = std::max(largest, s.bytes);
  return std::max({settings_.least_room_bytes, 2 * largest, settings_.policy.min_free_bytes});
}

void StorageKeeper::sweep(bool room) {
  SweepSettings sweep;
  sweep.policy = settings_.policy;
  sweep.volume_path = settings_.volume_path;
  sweep.camera_folders = settings_.camera_folders;
  sweep.cameras = settings_.cameras;
  sweep.now_ms = settings_.now_ms ? settings_.now_ms() : wall_clock_ms();
  const int64_t wanted = room ? room_wanted() : -1;
  sweep.room_needed_bytes = wanted;
  const SweepResult result = sweep_storage(catalogue_, sweep);
  const std::string line = describe_sweep(result);
  if (!line.empty()) {
    if (settings_.report)
      settings_.report(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Full: room is wanted and, with everything deleted that may be, the
  // volume still has less free than that.
  auto full = [&](const VolumeSpace &space) {
    return room && space.free_bytes >= 0 && space.free_bytes < wanted;
  };
  full_ = full(result.space);
  volumes_.clear();
  for (const auto &volume : result.volumes) {
    volumes_[volume.first] = KeeperState{0, full(volume.second), volume.second.free_bytes};
    full_ = full_ || full(volume.second);
  }
  camera_volumes_ = result.camera_volumes;
  free_bytes_ = result.space.free_bytes;
  ++sweeps_;
  changed_.notify_all();
}

}  // namespace framewatch
