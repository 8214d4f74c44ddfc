/*
 * Runs one retention sweep in three passes over the catalogue's segments: age and size limits over
 * every camera, then free room on each volume from that volume's own segments, then the expiry of
 * events no segment holds. Each deletion lists the segment's snapshots, removes the segment file,
 * removes the snapshots, then records the deletion in the catalogue, and all of it is tallied into
 * one SweepResult that describe_sweep turns into one line. Volumes are told apart by device
 * number, so folders on the same volume share one free-room plan. The catalogue is flushed before
 * the room left is measured for the result.
 */
#include "storage/sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/byte_size.h"

namespace framewatch {

namespace {

// Deletes a file; one already gone counts as deleted. False with *why set.
bool remove_file(const std::string &path, std::string *why) {
  // errno is only read after unlink failed. ENOENT counts as success, so a file that is already
  // gone is not reported as a failure.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *why = path + ": " + std::strerror(errno);
  return false;
}

void remove_snapshots(const std::vector<std::string> &snapshots, SweepResult *result) {
  // `why` is reused for every snapshot; each failure pushes the message that its own remove_file
  // call just set.
  std::string why;
  for (const std::string &snapshot : snapshots) {
    if (remove_file(snapshot, &why))
      ++result->snapshots;
    else
      result->failures.push_back(why);
  }
}

// The open segments' sizes grow between catalogue updates: measured now.
void measure_open_segments(std::vector<SegmentRow> *segments) {
  // Only open segments are measured. When stat fails, the size the catalogue gave is kept. The
  // planner then sees the size on disk, not a stale one.
  for (SegmentRow &s : *segments) {
    struct stat info {};
    if (s.open && stat(s.path.c_str(), &info) == 0) s.bytes = static_cast<int64_t>(info.st_size);
  }
}

void delete_segment(Catalogue *catalogue, const PlannedDeletion &deletion, int64_t now_ms,
                    SweepResult *result) {
  const SegmentRow &s = deletion.segment;
  std::vector<std::string> snapshots;
  std::string why;
  // Snapshots are listed before anything is removed. If the listing fails, the segment file and
  // its row both stay.
  if (!catalogue->snapshots_of_segment(s.id, &snapshots, &why)) {
    result->failures.push_back(s.path + ": " + why);
    return;
  }
  // The file goes before the catalogue row. A file that cannot be removed keeps its row, and the
  // failure is reported.
  if (!remove_file(s.path, &why)) {
    result->failures.push_back(why);
    return;
  }
  remove_snapshots(snapshots, result);
  catalogue->segment_deleted(s.id, now_ms, deletion_reason_name(deletion.reason));
  ++result->segments;
  // The bytes are those measured above for open segments, so the total can exceed the catalogue's
  // figure.
  result->bytes += s.bytes;
  ++result->reasons[deletion_reason_name(deletion.reason)];
  result->cameras.insert(s.camera);
}

// Events that no segment holds go once older than the camera's event age
// (or its age limit), with their snapshots.
void expire_events(Catalogue *catalogue, const SweepSettings &settings,
                   const std::set<std::string> &cameras, SweepResult *result) {
  for (const std::string &camera : cameras) {
    const RetentionLimits &limits = settings.policy.limits(camera);
    // The larger of the two ages is used. For example, with max_age 7 days and event_max_age 30
    // days, events go after 30 days. With event_max_age at -1 and max_age 7 days, they go after 7
    // days.
    const int64_t keep = std::max(limits.max_age_ms, limits.event_max_age_ms);
    // A camera with no age limit (max_age_ms negative) keeps its events, whatever its event age.
    if (keep < 0 || limits.max_age_ms < 0) continue;
    const int64_t before_ms = settings.now_ms - keep;
    std::vector<std::string> snapshots;
    std::string why;
    if (!catalogue->expired_snapshots(camera, before_ms, &snapshots, &why)) {
      result->failures.push_back(camera + ": " + why);
      continue;
    }
    remove_snapshots(snapshots, result);
    catalogue->events_expired(camera, before_ms);
  }
}

std::string folder_of(const std::string &path) {
  // For example, "a/b.mp4" gives "a", "/b.mp4" gives "/", and "b.mp4" gives ".".
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// One volume: a folder on it to measure, and the segments it holds.
struct Volume {
  std::string folder;
  std::vector<SegmentRow> segments;
};

// The volumes of the root, of every camera's folder and of every segment's
// folder (each folder looked at once), with the segments on each.
std::map<int64_t, Volume> volumes_of(const std::vector<SegmentRow> &segments,
                                     const SweepSettings &settings, SweepResult *result) {
  std::map<int64_t, Volume> volumes;
  std::map<std::string, int64_t> folders;  // folder -> volume
  // Memoises folder to volume id, so each folder is stat'ed once. The first folder seen on a
  // volume becomes the one measured for it. A -1 id is cached but never becomes a volume.
  auto place = [&](const std::string &folder) {
    auto it = folders.find(folder);
    if (it != folders.end()) return it->second;
    const int64_t id = volume_id(folder);
    folders[folder] = id;
    if (id >= 0 && !volumes.count(id)) volumes[id].folder = folder;
    return id;
  };
  // The root is placed first, so its folder is the one measured when cameras share its volume.
  if (!settings.volume_path.empty()) place(settings.volume_path);
  // A camera whose folder cannot be read is mapped to -1, which has no entry in the volumes.
  for (const auto &camera : settings.camera_folders)
    result->camera_volumes[camera.first] = place(camera.second);
  for (const SegmentRow &s : segments) {
    // A listed camera's segments count on its configured folder's volume, whatever their own path.
    auto camera = settings.camera_folders.find(s.camera);
    const int64_t id =
        place(camera != settings.camera_folders.end() ? camera->second : folder_of(s.path));
    // A folder that cannot be read: its segments count on the root's volume.
    const int64_t root = settings.volume_path.empty() ? -1 : place(settings.volume_path);
    // A segment whose folder cannot be read counts on the root's volume. When the root cannot be
    // read either, the segment is left out of the free-room pass.
    if (id >= 0 || root >= 0) volumes[id >= 0 ? id : root].segments.push_back(s);
  }
  return volumes;
}

}  // namespace

SweepResult sweep_storage(Catalogue *catalogue, const SweepSettings &settings) {
  SweepResult result;
  std::vector<SegmentRow> segments;
  // The catalogue cannot be read: only result.error is set, and space stays at -1.
  if (!catalogue->all_segments(&segments, &result.error)) return result;
  measure_open_segments(&segments);

  // Age and size first, over every camera; their deletions free room on
  // the volumes before it is measured.
  RetentionPolicy limits = settings.policy;
  // Turns free room off for the first pass, which is also given unknown space, so only age and
  // size decide it.
  limits.min_free_bytes = -1;
  std::set<int64_t> deleted;
  for (const PlannedDeletion &deletion :
       plan_retention(segments, limits, settings.now_ms, VolumeSpace{})) {
    delete_segment(catalogue, deletion, settings.now_ms, &result);
    // Deleted ids are kept so the free-room pass does not plan the same segments again.
    deleted.insert(deletion.segment.id);
  }
  std::vector<SegmentRow> left;
  for (const SegmentRow &s : segments)
    if (!deleted.count(s.id)) left.push_back(s);

  // Then free room, each volume from its own segments.
  std::map<int64_t, Volume> volumes = volumes_of(left, settings, &result);
  for (auto &entry : volumes) {
    const Volume &volume = entry.second;
    const VolumeSpace space = volume_space(volume.folder);
    RetentionPolicy room;
    // A percent limit, when set, is resolved against this volume's total size. Otherwise the
    // policy's byte limit applies.
    room.min_free_bytes =
        settings.policy.min_free_percent >= 0
            ? resolve_byte_limit(ByteLimit{-1, settings.policy.min_free_percent}, space.total_bytes)
            : settings.policy.min_free_bytes;
    for (const PlannedDeletion &deletion :
         plan_retention(volume.segments, room, settings.now_ms, space, settings.room_needed_bytes))
      delete_segment(catalogue, deletion, settings.now_ms, &result);
  }

  std::set<std::string> cameras(settings.cameras.begin(), settings.cameras.end());
  for (const auto &entry : settings.policy.cameras) cameras.insert(entry.first);
  // All segments are read, including those deleted above, so a camera that lost its last footage
  // in this sweep still has its events expired.
  for (const SegmentRow &s : segments) cameras.insert(s.camera);
  expire_events(catalogue, settings, cameras, &result);

  catalogue->flush(settings.flush_timeout_ms);
  for (const auto &entry : volumes) result.volumes[entry.first] = volume_space(entry.second.folder);
  // Measured after the flush and all deletions. An unreadable root leaves both values at -1, which
  // describe_sweep then omits.
  result.space = volume_space(settings.volume_path);
  return result;
}

std::string describe_sweep(const SweepResult &result) {
  if (!result.error.empty()) return "storage: cannot read the catalogue: " + result.error;
  // Nothing deleted and nothing failed: the empty line tells the keeper to report nothing.
  if (result.segments == 0 && result.snapshots == 0 && result.failures.empty()) return "";
  std::string line = "storage: deleted " + std::to_string(result.segments) +
                     (result.segments == 1 ? " segment (" : " segments (") +
                     format_bytes(result.bytes);
  // Reasons come in name order, from the std::map, each with its count.
  for (const auto &reason : result.reasons)
    line += ", " + reason.first + " " + std::to_string(reason.second);
  line += ")";
  if (!result.cameras.empty()) {
    line += " of";
    const char *separator = " ";
    for (const std::string &camera : result.cameras) {
      line += separator + camera;
      separator = ", ";
    }
  }
  if (result.snapshots > 0) line += ", " + std::to_string(result.snapshots) + " snapshots";
  if (result.space.free_bytes >= 0)
    line += "; " + format_bytes(result.space.free_bytes) + " free of " +
            format_bytes(result.space.total_bytes);
  if (!result.failures.empty())
    line += "; " + std::to_string(result.failures.size()) +
            " could not be deleted, first: " + result.failures.front();
  return line;
}

}  // namespace framewatch
