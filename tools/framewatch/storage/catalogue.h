// The catalogue of recordings: one SQLite file (WAL journal) holding the
// segment files on disk, the events with their snapshots, each camera's lost
// and restored periods, and a log of the segments deleted.
//
// Writes are queued and carried out by a thread of the catalogue's own, in
// one transaction per batch, so that the caller (the analysis) never waits
// on the disk: a write call only appends to a bounded queue. Queries may be
// made from any thread, also while the writer works (WAL readers do not wait
// for it). A process killed at any moment loses at most the rows still
// queued, and never leaves the file damaged.
#ifndef FRAMEWATCH_STORAGE_CATALOGUE_H
#define FRAMEWATCH_STORAGE_CATALOGUE_H

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace framewatch {

struct CatalogueWrite;

// The longest time a segment can cover: the recorder closes one after 900 s
// of capture time. Range queries rely on it to use the index.
constexpr int64_t kLongestSegmentMs = 900 * 1000;

constexpr int64_t kTimeMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kTimeMax = std::numeric_limits<int64_t>::max();

// One segment file. Times are ms since 1970.
struct SegmentRow {
  int64_t id = 0;        // the catalogue's id; 0 before it has one
  std::string camera;    // the camera's name
  std::string path;      // the file, as the recorder named it
  int64_t start_ms = 0;  // its first frame
  int64_t end_ms = -1;   // its last frame written; -1 none known yet
  int64_t bytes = 0;     // file size when last measured
  int64_t frames = 0;    // frames written, when last measured
  int64_t events = 0;    // events whose frame it holds
  bool open = false;     // the recorder still writes it
};

// One event.
struct EventRow {
  int64_t id = 0;          // the catalogue's id; 0 before it has one
  std::string camera;      // the camera's name
  std::string kind;        // the event's name: "motion_started", "source_lost", ...
  int64_t time_ms = -1;    // the frame's time, ms since 1970; -1 unknown
  std::string segment;     // the segment file holding its frame; empty none
  int64_t segment_id = 0;  // queries: that segment's id; 0 none (or deleted)
  std::string snapshot;    // picture file written for it; empty none
  std::string line;        // the event as one JSON line, as printed
};

// A period in which a camera's source was lost.
struct OutageRow {
  int64_t id = 0;
  std::string camera;
  int64_t lost_ms = 0;
  int64_t restored_ms = -1;  // -1 while still lost
  std::string reason;        // why it was lost: "ended", "stalled", "open_failed"
};

// A segment file that was deleted, and why.
struct DeletionRow {
  SegmentRow segment;  // the segment as it stood when deleted
  int64_t deleted_ms = 0;
  std::string reason;  // "age", "size", "free_space", "full_disk", "missing", "empty"
};

// Events of a camera (empty: every camera) with since <= time_ms <= until
// and the kind (empty: any), oldest first, or newest first with
// newest_first; at most `limit` of them (0: all). Events of unknown time
// are listed only when no time bound is given.
struct EventQuery {
  std::string camera;
  int64_t since_ms = kTimeMin;
  int64_t until_ms = kTimeMax;
  std::string kind;
  int64_t limit = 0;
  bool newest_first = false;
};

// Segments of a camera (empty: every camera) that hold frames between since
// and until, both included, by start time (then camera).
struct RangeQuery {
  std::string camera;
  int64_t since_ms = kTimeMin;
  int64_t until_ms = kTimeMax;
};

// What the writer has done so far.
struct CatalogueStats {
  int64_t queued = 0;   // writes waiting in the queue now
  int64_t written = 0;  // writes committed
  int64_t dropped = 0;  // writes refused because the queue was full
  int64_t failed = 0;   // writes SQLite refused (the last reason is in last_error)
  std::string last_error;
};

struct CatalogueOptions {
  size_t queue_capacity = 20000;  // writes waiting at most; later ones are dropped and counted
  bool read_only = false;         // queries only: no writer, and the file must exist
};

class Catalogue {
 public:
  // Opens the catalogue at `path`, creating the file and its tables when
  // missing (not in read_only mode), and starts the writer. Returns null
  // with *error set when the file cannot be opened or set up.
  static std::unique_ptr<Catalogue> open(const std::string &path, const CatalogueOptions &options,
                                         std::string *error);
  // Commits everything queued, then stops the writer and closes the file.
  ~Catalogue();
  Catalogue(const Catalogue &) = delete;
  Catalogue &operator=(const Catalogue &) = delete;

  const std::string &path() const { return path_; }

  // ---- Writes: queued; each returns false when the queue was full (the
  // write is dropped and counted) or the catalogue is read-only.

  // A segment the recorder opened; its first frame was at start_ms.
  bool segment_opened(const std::string &camera, const std::string &path, int64_t start_ms);
  // What a segment holds now: its last frame, size and frames; `closed`
  // once the recorder has finished it. Unknown paths are ignored.
  bool segment_progress(const std::string &path, int64_t end_ms, int64_t bytes, int64_t frames,
                        bool closed);
  // A closed segment found on disk (reconciliation): added, or the row with
  // its path updated and closed.
  bool add_segment(const SegmentRow &segment);
  // An event. Its segment is found by path, else as the camera's segment
  // holding its time; the segment's event count goes up by one. Its id
  // (event.id is not used) is given at once, in *id when wanted: larger than
  // any this catalogue gave before, also those of events deleted since; 0
  // when the write was dropped.
  bool add_event(const EventRow &event, int64_t *id = nullptr);
  // The camera's source was lost at lost_ms / came back at restored_ms
  // (closes its latest open outage).
  bool source_lost(const std::string &camera, int64_t lost_ms, const std::string &reason);
  bool source_restored(const std::string &camera, int64_t restored_ms);
  // The segment's file (and its events' snapshots) was deleted: its row
  // moves to the deletion log and its events go. Log entries older than
  // kDeletionLogMs before deleted_ms are dropped.
  bool segment_deleted(int64_t segment_id, int64_t deleted_ms, const std::string &reason);
  // Events of the camera that no segment holds, older than before_ms, go.
  bool events_expired(const std::string &camera, int64_t before_ms);

  // Waits until every write queued before the call is committed (or
  // failed), at most timeout_ms (-1: as long as it takes). Returns whether
  // it got there; true at once in read-only mode.
  bool flush(int64_t timeout_ms = -1);
  CatalogueStats stats() const;

  // ---- Queries: any thread. Each returns false with *error set when
  // SQLite fails; the output is then empty.

  bool events(const EventQuery &query, std::vector<EventRow> *out, std::string *error) const;
  bool recordings(const RangeQuery &query, std::vector<SegmentRow> *out, std::string *error) const;
  // Every segment on disk, oldest first (ties by id).
  bool all_segments(std::vector<SegmentRow> *out, std::string *error) const;
  // The camera's segment holding time_ms: the latest one starting at or
  // before it whose last frame is at or after it (an open segment holds
  // every later time). *found is false when there is none.
  bool segment_at(const std::string &camera, int64_t time_ms, SegmentRow *out, bool *found,
                  std::string *error) const;
  bool segment_by_id(int64_t id, SegmentRow *out, bool *found, std::string *error) const;
  bool event_by_id(int64_t id, EventRow *out, bool *found, std::string *error) const;
  // The snapshot file of an event; empty when it has none or is unknown.
  bool snapshot_of(int64_t event_id, std::string *snapshot, std::string *error) const;
  // Snapshots of the events a segment holds, and of the camera's events no
  // segment holds that are older than before_ms.
  bool snapshots_of_segment(int64_t segment_id, std::vector<std::string> *out,
                            std::string *error) const;
  bool expired_snapshots(const std::string &camera, int64_t before_ms,
                         std::vector<std::string> *out, std::string *error) const;
  bool outages(const RangeQuery &query, std::vector<OutageRow> *out, std::string *error) const;
  // The deletion log, oldest first.
  bool deletions(const RangeQuery &query, std::vector<DeletionRow> *out, std::string *error) const;

  // The deletion log keeps entries this long.
  static constexpr int64_t kDeletionLogMs = 30LL * 24 * 3600 * 1000;

 private:
  struct Writer;
  struct Reader;
  Catalogue() = default;
  bool enqueue(CatalogueWrite write, int64_t *event_id = nullptr);

  std::string path_;
  std::unique_ptr<Reader> reader_;
  std::unique_ptr<Writer> writer_;  // null in read-only mode
};

}  // namespace framewatch

#endif
