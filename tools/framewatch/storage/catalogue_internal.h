// The catalogue's two sides: the queue and thread that write, and the
// connection that answers queries.
#ifndef FRAMEWATCH_STORAGE_CATALOGUE_INTERNAL_H
#define FRAMEWATCH_STORAGE_CATALOGUE_INTERNAL_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "storage/catalogue.h"
#include "storage/sqlite_db.h"

namespace framewatch {

// One queued write; `kind` says which of the fields it uses.
struct CatalogueWrite {
  enum class Kind {
    SegmentOpened,    // segment: camera, path, start_ms
    SegmentProgress,  // segment: path, end_ms, bytes, frames, open
    AddSegment,       // segment: every field but id and events
    AddEvent,         // event
    SourceLost,       // outage: camera, lost_ms, reason
    SourceRestored,   // outage: camera, restored_ms
    SegmentDeleted,   // segment.id, time_ms, reason
    EventsExpired,    // segment.camera, time_ms
  };
  Kind kind = Kind::SegmentOpened;
  SegmentRow segment;
  EventRow event;
  OutageRow outage;
  int64_t time_ms = 0;
  std::string reason;
};

// The writer's prepared statements, one per write.
struct WriterStatements {
  Statement begin, commit, rollback;
  Statement insert_segment, update_progress, upsert_segment;
  Statement segment_by_path, segment_holding, insert_event, count_event;
  Statement insert_outage, close_outage;
  Statement log_deletion, delete_segment_events, delete_segment, prune_deletions;
  Statement expire_events;
};

// Prepares every statement on db. False with *error set.
bool prepare_writer_statements(sqlite3 *db, WriterStatements *statements, std::string *error);
// The largest event id the catalogue ever gave (0: none).
int64_t last_event_id(sqlite3 *db);
// Carries out one write inside the open transaction. False with *error set.
bool apply_write(WriterStatements *statements, const CatalogueWrite &write, std::string *error);

struct Catalogue::Writer {
  SqliteHandle db;              // the writer thread's own connection
  WriterStatements statements;  // on db; used by the writer thread only
  size_t capacity = 0;

  std::mutex mutex;                   // guards everything below
  std::condition_variable work;       // a write was queued, or stop was set
  std::condition_variable committed;  // a batch was committed
  std::deque<CatalogueWrite> queue;
  int64_t next_event_id = 1;  // the id the next event queued gets
  int64_t accepted = 0;       // writes ever queued
  int64_t done = 0;           // writes committed or failed
  int64_t written = 0;
  int64_t dropped = 0;
  int64_t failed = 0;
  std::string last_error;
  bool stop = false;

  std::thread thread;  // runs run(); joined by ~Catalogue
  void run();
  // Writes one batch in one transaction; returns how many writes failed.
  int64_t write_batch(const std::deque<CatalogueWrite> &batch, std::string *error);
};

struct Catalogue::Reader {
  mutable std::mutex mutex;  // one query at a time on the connection
  SqliteHandle db;
};

}  // namespace framewatch

#endif
