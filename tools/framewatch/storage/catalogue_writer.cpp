// What each queued write does to the catalogue, inside the writer's
// transaction.
#include <sqlite3.h>

#include <algorithm>

#include "storage/catalogue_internal.h"

namespace framewatch {

namespace {

// Pairs a WriterStatements member with its SQL, so prepare_writer_statements can prepare every
// member in one loop.
struct StatementText {
  Statement WriterStatements::*statement;
  const char *sql;
};

// Parameters are numbered so that they can be bound by position. insert_event puts the id last, as
// ?7, so it can be bound only when the event has one.
const StatementText kStatements[] = {
    {&WriterStatements::begin, "BEGIN IMMEDIATE"},
    {&WriterStatements::commit, "COMMIT"},
    {&WriterStatements::rollback, "ROLLBACK"},
    {&WriterStatements::insert_segment,
     "INSERT OR IGNORE INTO segments (camera, path, start_ms, open) VALUES (?1, ?2, ?3, 1)"},
    {&WriterStatements::update_progress,
     "UPDATE segments SET end_ms = ?2, bytes = ?3, frames = ?4, open = ?5 WHERE path = ?1"},
    {&WriterStatements::upsert_segment,
     "INSERT INTO segments (camera, path, start_ms, end_ms, bytes, frames, open) "
     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0) ON CONFLICT (path) DO UPDATE SET "
     "end_ms = excluded.end_ms, bytes = excluded.bytes, frames = excluded.frames, open = 0"},
    {&WriterStatements::segment_by_path, "SELECT id FROM segments WHERE path = ?1"},
    {&WriterStatements::segment_holding,
     "SELECT id, end_ms, open FROM segments WHERE camera = ?1 AND start_ms <= ?2 "
     "ORDER BY start_ms DESC LIMIT 1"},
    {&WriterStatements::insert_event,
     "INSERT INTO events (id, camera, kind, time_ms, segment_id, snapshot, line) "
     "VALUES (?7, ?1, ?2, ?3, ?4, ?5, ?6)"},
    {&WriterStatements::count_event, "UPDATE segments SET events = events + 1 WHERE id = ?1"},
    {&WriterStatements::insert_outage,
     "INSERT INTO outages (camera, lost_ms, reason) VALUES (?1, ?2, ?3)"},
    {&WriterStatements::close_outage,
     "UPDATE outages SET restored_ms = ?2 WHERE id = (SELECT id FROM outages WHERE camera = ?1 "
     "AND restored_ms IS NULL ORDER BY lost_ms DESC LIMIT 1)"},
    {&WriterStatements::log_deletion,
     "INSERT INTO deletions (camera, path, start_ms, end_ms, bytes, events, deleted_ms, reason) "
     "SELECT camera, path, start_ms, end_ms, bytes, events, ?2, ?3 FROM segments WHERE id = ?1"},
    {&WriterStatements::delete_segment_events, "DELETE FROM events WHERE segment_id = ?1"},
    {&WriterStatements::delete_segment, "DELETE FROM segments WHERE id = ?1"},
    {&WriterStatements::prune_deletions, "DELETE FROM deletions WHERE deleted_ms < ?1"},
    {&WriterStatements::expire_events,
     "DELETE FROM events WHERE camera = ?1 AND segment_id IS NULL AND time_ms < ?2"},
};

// The segment holding an event: the one its frame names, else the camera's
// segment whose time range covers the event. 0 when none does.
int64_t event_segment(WriterStatements *s, const EventRow &event) {
  int64_t id = 0;
  if (!event.segment.empty()) {
    s->segment_by_path.bind(1, event.segment);
    if (s->segment_by_path.next_row()) id = s->segment_by_path.column_int(0);
    // reset() after each lookup lets the same prepared statement run again for the next event.
    s->segment_by_path.reset();
  }
  // Falls back on time only when the path found nothing and the time is not negative. Example: the
  // camera's latest segment starting at or before 2000 began at 1000. If it is open, or closed
  // with end_ms 2500, the event gets its id; if it closed at 1500, the event gets 0.
  if (id == 0 && event.time_ms >= 0) {
    s->segment_holding.bind(1, event.camera);
    s->segment_holding.bind(2, event.time_ms);
    if (s->segment_holding.next_row()) {
      const int64_t end_ms = s->segment_holding.column_int(1);
      if (s->segment_holding.column_int(2) == 1 || end_ms >= event.time_ms)
        id = s->segment_holding.column_int(0);
    }
    s->segment_holding.reset();
  }
  return id;
}

}  // namespace

int64_t last_event_id(sqlite3 *db) {
  int64_t last = 0;
  // Catalogues made before events' ids were kept in sqlite_sequence lack it:
  // their largest id is all there is to go by.
  for (const char *sql :
       {"SELECT max(id) FROM events", "SELECT seq FROM sqlite_sequence WHERE name = 'events'"}) {
    Statement query(db, sql, nullptr);
    // Takes the larger of the two answers. A query that cannot be prepared, as when
    // sqlite_sequence does not exist, is skipped and the other query decides.
    if (query.valid() && query.next_row()) last = std::max(last, query.column_int(0));
  }
  return last;
}

namespace {

bool add_event(WriterStatements *s, const EventRow &event) {
  const int64_t segment_id = event_segment(s, event);
  Statement &insert = s->insert_event;
  insert.bind(1, event.camera);
  insert.bind(2, event.kind);
  insert.bind_optional(3, event.time_ms);
  // The segment id is bound only for a real segment.
  if (segment_id > 0) insert.bind(4, segment_id);
  insert.bind_text_or_null(5, event.snapshot);
  insert.bind(6, event.line);
  // The id is bound only when it is positive.
  if (event.id > 0) insert.bind(7, event.id);
  if (!insert.run()) return false;
  // An event with no segment adds to no segment's count.
  if (segment_id == 0) return true;
  s->count_event.bind(1, segment_id);
  return s->count_event.run();
}

bool delete_segment(WriterStatements *s, const CatalogueWrite &write) {
  s->log_deletion.bind(1, write.segment.id);
  s->log_deletion.bind(2, write.time_ms);
  s->log_deletion.bind(3, write.reason);
  s->delete_segment_events.bind(1, write.segment.id);
  s->delete_segment.bind(1, write.segment.id);
  // Drops log entries older than kDeletionLogMs before this deletion's time.
  s->prune_deletions.bind(1, write.time_ms - Catalogue::kDeletionLogMs);
  // The log entry is written first because it copies the row from segments, which delete_segment
  // then removes. The segment's events go before the segment itself. The && chain stops at the
  // first failing step, and the later steps are not run.
  return s->log_deletion.run() && s->delete_segment_events.run() && s->delete_segment.run() &&
         s->prune_deletions.run();
}

bool apply(WriterStatements *s, const CatalogueWrite &write) {
  const SegmentRow &segment = write.segment;
  switch (write.kind) {
    case CatalogueWrite::Kind::SegmentOpened:
      // With INSERT OR IGNORE, opening a path already in the catalogue leaves the existing row as
      // it is.
      s->insert_segment.bind(1, segment.camera);
      s->insert_segment.bind(2, segment.path);
      s->insert_segment.bind(3, segment.start_ms);
      return s->insert_segment.run();
    case CatalogueWrite::Kind::SegmentProgress:
      // Matches the row by path. If no row has that path, the update changes nothing and still
      // succeeds.
      s->update_progress.bind(1, segment.path);
      s->update_progress.bind_optional(2, segment.end_ms);
      s->update_progress.bind(3, segment.bytes);
      s->update_progress.bind(4, segment.frames);
      s->update_progress.bind(5, int64_t{segment.open ? 1 : 0});
      return s->update_progress.run();
    case CatalogueWrite::Kind::AddSegment:
      // A path already present keeps its camera and start_ms. Only its end, bytes and frames are
      // replaced, and the row is closed.
      s->upsert_segment.bind(1, segment.camera);
      s->upsert_segment.bind(2, segment.path);
      s->upsert_segment.bind(3, segment.start_ms);
      s->upsert_segment.bind_optional(4, segment.end_ms);
      s->upsert_segment.bind(5, segment.bytes);
      s->upsert_segment.bind(6, segment.frames);
      return s->upsert_segment.run();
    case CatalogueWrite::Kind::AddEvent:
      return add_event(s, write.event);
    case CatalogueWrite::Kind::SourceLost:
      s->insert_outage.bind(1, write.outage.camera);
      s->insert_outage.bind(2, write.outage.lost_ms);
      s->insert_outage.bind(3, write.outage.reason);
      return s->insert_outage.run();
    case CatalogueWrite::Kind::SourceRestored:
      // Closes only the camera's most recently lost outage that is still open. If none is open,
      // nothing changes.
      s->close_outage.bind(1, write.outage.camera);
      s->close_outage.bind(2, write.outage.restored_ms);
      return s->close_outage.run();
    case CatalogueWrite::Kind::SegmentDeleted:
      return delete_segment(s, write);
    case CatalogueWrite::Kind::EventsExpired:
      s->expire_events.bind(1, segment.camera);
      s->expire_events.bind(2, write.time_ms);
      return s->expire_events.run();
  }
  // Reached only for a kind value outside the enumerators, which is reported as a failure.
  return false;
}

}  // namespace

bool prepare_writer_statements(sqlite3 *db, WriterStatements *statements, std::string *error) {
  for (const StatementText &text : kStatements) {
    // Stops at the first statement that fails to prepare, and the members after it stay as they
    // were.
    statements->*text.statement = Statement(db, text.sql, error);
    if (!(statements->*text.statement).valid()) return false;
  }
  return true;
}

bool apply_write(WriterStatements *statements, const CatalogueWrite &write, std::string *error) {
  if (apply(statements, write)) return true;
  *error = sqlite_error(sqlite3_db_handle((statements->begin).get()));
  return false;
}

}  // namespace framewatch
