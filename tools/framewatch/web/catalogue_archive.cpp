#include "catalogue_archive.h"

#include <utility>

#include "storage/catalogue.h"

namespace framewatch::web {

namespace {

// How long an event not yet in the catalogue is waited for: its row is
// queued when the event is published and committed a moment later.
constexpr int64_t kCommitWaitMs = 2000;

ArchiveSegment archive_segment(const SegmentRow &row) {
  ArchiveSegment segment;
  segment.id = row.id;
  segment.camera = row.camera;
  segment.path = row.path;
  segment.start_ms = row.start_ms;
  segment.end_ms = row.open ? -1 : row.end_ms;
  segment.bytes = row.bytes;
  return segment;
}

}  // namespace

Archive catalogue_archive(Catalogue *catalogue) {
  Archive archive;
  archive.events = [catalogue](const ArchiveEventQuery &query, std::vector<ArchiveEvent> *out) {
    EventQuery q;
    q.camera = query.camera;
    q.kind = query.kind;
    q.since_ms = query.since_ms;
    q.until_ms = query.until_ms;
    q.limit = query.limit;
    q.newest_first = true;
    std::vector<EventRow> rows;
    std::string error;
    if (!catalogue->events(q, &rows, &error)) return false;
    out->clear();
    for (EventRow &row : rows)
      out->push_back(ArchiveEvent{row.id, std::move(row.camera), std::move(row.kind), row.time_ms,
                                  !row.snapshot.empty(), std::move(row.line)});
    return true;
  };
  archive.recordings = [catalogue](const std::string &camera, int64_t since_ms, int64_t until_ms,
                                   std::vector<ArchiveSegment> *out) {
    std::vector<SegmentRow> rows;
    std::string error;
    if (!catalogue->recordings(RangeQuery{camera, since_ms, until_ms}, &rows, &error)) return false;
    out->clear();
    for (const SegmentRow &row : rows) out->push_back(archive_segment(row));
    return true;
  };
  archive.segment = [catalogue](int64_t id, ArchiveSegment *out, bool *found) {
    SegmentRow row;
    std::string error;
    if (!catalogue->segment_by_id(id, &row, found, &error)) return false;
    if (*found) *out = archive_segment(row);
    return true;
  };
  archive.snapshot = [catalogue](int64_t event_id, std::string *path) {
    EventRow row;
    bool found = false;
    std::string error;
    if (!catalogue->event_by_id(event_id, &row, &found, &error)) return false;
    if (!found) {
      // Named in the live stream a moment ago, perhaps: once its write is
      // committed it is there. Returns at once when nothing is queued.
      catalogue->flush(kCommitWaitMs);
      if (!catalogue->event_by_id(event_id, &row, &found, &error)) return false;
    }
    *path = found ? row.snapshot : "";
    return true;
  };
  return archive;
}

}  // namespace framewatch::web
