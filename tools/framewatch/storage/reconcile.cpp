/*
 * Compares the catalogue with the recording folders and records each difference through the
 * catalogue's queued writes. Rows whose file is gone are logged as deleted. Open rows are closed
 * with the end read from the file. Files that no row names are added, and files with no complete
 * frame are unlinked. The final flush() waits until those writes are recorded.
 */
#include "storage/reconcile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "storage/segment_files.h"
#include "storage/segment_probe.h"

namespace framewatch {

namespace {

bool file_exists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The segment a file holds, read from the file: true with *segment filled
// (and frames 0 for a file with no complete frame).
bool read_segment(const std::string &camera, const std::string &path, int64_t start_ms,
                  SegmentRow *segment, std::string *why) {
  SegmentProbe probe;
  if (!probe_segment(path, &probe, why)) return false;
  segment->camera = camera;
  segment->path = path;
  segment->start_ms = start_ms;
  segment->frames = probe.frames;
  segment->bytes = probe.bytes;
  // An end of -1 means unknown when the file holds no frame. Otherwise the end is the start plus
  // the probed duration: for example, start 1000 and 4500 ms give 5500.
  segment->end_ms = probe.frames > 0 ? start_ms + probe.duration_ms : -1;
  segment->open = false;
  return true;
}

// A file that holds no frame is deleted (with its row when it has one).
void drop_empty(Catalogue *catalogue, const SegmentRow &segment, int64_t now_ms,
                ReconcileResult *result) {
  // A file that is already gone counts as deleted. Any other unlink error is reported, and the row
  // is kept.
  if (unlink(segment.path.c_str()) != 0 && errno != ENOENT) {
    result->failures.push_back(segment.path + ": " + std::strerror(errno));
    return;
  }
  // Only rows from the catalogue have an id, so a file found on disk has no row to delete.
  if (segment.id > 0) catalogue->segment_deleted(segment.id, now_ms, "empty");
  ++result->empty;
}

}  // namespace

ReconcileResult reconcile_catalogue(Catalogue *catalogue, const std::vector<RecordingPlace> &places,
                                    int64_t now_ms) {
  ReconcileResult result;
  std::vector<SegmentRow> rows;
  // If the catalogue cannot be read, nothing is changed and only error is set.
  if (!catalogue->all_segments(&rows, &result.error)) return result;
  std::set<std::string> known;
  for (const SegmentRow &row : rows) {
    // Every catalogued path is recorded, even one dropped below, so the folder scan never adds it
    // back.
    known.insert(row.path);
    if (!file_exists(row.path)) {
      catalogue->segment_deleted(row.id, now_ms, "missing");
      ++result.missing;
      continue;
    }
    // A closed row whose file exists is kept as it is.
    if (!row.open) continue;
    SegmentRow found;
    std::string why;
    if (!read_segment(row.camera, row.path, row.start_ms, &found, &why)) {
      result.failures.push_back(why);
      continue;
    }
    // Carrying the row's id lets drop_empty delete this row. add_segment's upsert finds the row by
    // path.
    found.id = row.id;
    if (found.frames == 0) {
      drop_empty(catalogue, found, now_ms, &result);
      continue;
    }
    catalogue->add_segment(found);
    ++result.closed;
  }
  for (const RecordingPlace &place : places) {
    for (const SegmentFile &file : list_segment_files(place.prefix)) {
      if (known.count(file.path)) continue;
      SegmentRow found;
      std::string why;
      if (!read_segment(place.camera, file.path, file.start_ms, &found, &why)) {
        result.failures.push_back(why);
        continue;
      }
      if (found.frames == 0) {
        drop_empty(catalogue, found, now_ms, &result);
        continue;
      }
      catalogue->add_segment(found);
      ++result.added;
    }
  }
  catalogue->flush();
  return result;
}

std::string describe_reconcile(const ReconcileResult &result) {
  if (!result.error.empty()) return "storage: cannot read the catalogue: " + result.error;
  // Returns an empty string when the pass changed nothing and had no failure.
  if (result.added + result.closed + result.missing + result.empty == 0 && result.failures.empty())
    return "";
  std::string line =
      "storage: catalogue reconciled with the files: " + std::to_string(result.added) + " added, " +
      std::to_string(result.closed) + " closed, " + std::to_string(result.missing) +
      " missing dropped, " + std::to_string(result.empty) + " empty deleted";
  if (!result.failures.empty())
    line += "; " + std::to_string(result.failures.size()) +
            " unreadable, first: " + result.failures.front();
  return line;
}

}  // namespace framewatch
