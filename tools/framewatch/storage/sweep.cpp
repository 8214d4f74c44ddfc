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
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *why = path + ": " + std::strerror(errno);
  return false;
}

void remove_snapshots(const std::vector<std::string> &snapshots, SweepResult *result) {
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
  if (!catalogue->snapshots_of_segment(s.id, &snapshots, &why)) {
    result->failures.push_back(s.path + ": " + why);
    return;
  }
  if (!remove_file(s.path, &why)) {
    result->failures.push_back(why);
    return;
  }
  remove_snapshots(snapshots, result);
  catalogue->segment_deleted(s.id, now_ms, deletion_reason_name(deletion.reason));
  ++result->segments;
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
    const int64_t keep = std::max(limits.max_age_ms, limits.event_max_age_ms);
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

}  // namespace

SweepResult sweep_storage(Catalogue *catalogue, const SweepSettings &settings) {
  SweepResult result;
  std::vector<SegmentRow> segments;
  if (!catalogue->all_segments(&segments, &result.error)) return result;
  measure_open_segments(&segments);
  const VolumeSpace space = volume_space(settings.volume_path);
  const std::vector<PlannedDeletion> plan =
      plan_retention(segments, settings.policy, settings.now_ms, space, settings.room_needed_bytes);
  for (const PlannedDeletion &deletion : plan)
    delete_segment(catalogue, deletion, settings.now_ms, &result);

  std::set<std::string> cameras(settings.cameras.begin(), settings.cameras.end());
  for (const auto &entry : settings.policy.cameras) cameras.insert(entry.first);
  for (const SegmentRow &s : segments) cameras.insert(s.camera);
  expire_events(catalogue, settings, cameras, &result);

  catalogue->flush(settings.flush_timeout_ms);
  result.space = volume_space(settings.volume_path);
  return result;
}

std::string describe_sweep(const SweepResult &result) {
  if (!result.error.empty()) return "storage: cannot read the catalogue: " + result.error;
  if (result.segments == 0 && result.snapshots == 0 && result.failures.empty()) return "";
  std::string line = "storage: deleted " + std::to_string(result.segments) +
                     (result.segments == 1 ? " segment (" : " segments (") +
                     format_bytes(result.bytes);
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
