// The catalogue against real SQLite files.
#include "storage/catalogue.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "process.h"

namespace {

using framewatch::Catalogue;
using framewatch::CatalogueOptions;
using framewatch::EventQuery;
using framewatch::EventRow;
using framewatch::RangeQuery;
using framewatch::SegmentRow;

// A fixed base time, so every expected time below is written as an offset from it.
constexpr int64_t kT0 = 1700000000000;  // a first frame, ms since 1970

// Records a test failure with the error text when open returns null; callers still check the
// pointer before using it.
std::unique_ptr<Catalogue> open_catalogue(const std::string &path, CatalogueOptions options = {}) {
  std::string error;
  auto catalogue = Catalogue::open(path, options, &error);
  EXPECT_TRUE(catalogue) << error;
  return catalogue;
}

// The line field is a small JSON text rebuilt from kind, camera and time, so a stored row's line
// can be compared with a fresh call.
EventRow event(const std::string &camera, const std::string &kind, int64_t time_ms,
               const std::string &segment = "", const std::string &snapshot = "") {
  EventRow e;
  e.camera = camera;
  e.kind = kind;
  e.time_ms = time_ms;
  e.segment = segment;
  e.snapshot = snapshot;
  e.line = "{\"event\":\"" + kind + "\",\"camera\":\"" + camera +
           "\",\"time_ms\":" + std::to_string(time_ms) + "}";
  return e;
}

std::vector<int64_t> times(const std::vector<EventRow> &rows) {
  std::vector<int64_t> out;
  for (const EventRow &r : rows) out.push_back(r.time_ms);
  return out;
}

std::vector<std::string> paths(const std::vector<SegmentRow> &rows) {
  std::vector<std::string> out;
  for (const SegmentRow &r : rows) out.push_back(r.path);
  return out;
}

// door: three 60 s segments, the second followed by a 30 s gap, the third
// still open; yard: one segment. Events at known times.
void fill(Catalogue *c) {
  c->segment_opened("door", "/r/door_1.mp4", kT0);
  // The arguments after the path are end time, bytes, frames and a flag; true gives a row with
  // open false, and door_3's false leaves it open.
  c->segment_progress("/r/door_1.mp4", kT0 + 59900, 5000, 600, true);
  c->segment_opened("door", "/r/door_2.mp4", kT0 + 60000);
  c->segment_progress("/r/door_2.mp4", kT0 + 119900, 6000, 600, true);
  c->segment_opened("door", "/r/door_3.mp4", kT0 + 150000);
  c->segment_progress("/r/door_3.mp4", kT0 + 160000, 700, 100, false);
  c->segment_opened("yard", "/r/yard_1.mp4", kT0 + 10000);
  c->segment_progress("/r/yard_1.mp4", kT0 + 70000, 4000, 600, true);
  c->add_event(event("door", "motion_started", kT0 + 1000, "/r/door_1.mp4", "/s/a.png"));
  c->add_event(event("door", "object_entered", kT0 + 2000, "/r/door_1.mp4", "/s/b.png"));
  c->add_event(event("door", "motion_ended", kT0 + 65000, "/r/door_2.mp4"));
  // No segment named: found by its time.
  c->add_event(event("yard", "motion_started", kT0 + 30000));
  // In the door's gap: no segment holds it.
  c->add_event(event("door", "source_lost", kT0 + 130000));
  // The door is lost at +125 s and restored at +150 s, then lost again at +170 s with no restore
  // after it.
  c->source_lost("door", kT0 + 125000, "stalled");
  c->source_restored("door", kT0 + 150000);
  c->source_lost("door", kT0 + 170000, "ended");
  // Rows are queued; flush returns true once they are written, so the queries that follow see all
  // of them.
  ASSERT_TRUE(c->flush());
}

TEST(Catalogue, AnswersWhatHappenedAndWhereItIs) {
  TempDir dir;
  auto c = open_catalogue(dir / "framewatch.db");
  ASSERT_TRUE(c);
  fill(c.get());
  std::string error;

  struct EventCase {
    EventQuery query;
    std::vector<int64_t> expected;  // times after kT0
  };
  // Each query sets only the fields it filters on. newest reverses the order, and the limit then
  // keeps only the first rows of that order.
  EventQuery door, door_hour, kind, newest, limited;
  door.camera = "door";
  door_hour.camera = "door";
  door_hour.since_ms = kT0 + 2000;
  door_hour.until_ms = kT0 + 65000;
  kind.kind = "motion_started";
  newest.newest_first = true;
  newest.limit = 2;
  limited.limit = 2;
  // The unfiltered query returns all five events in ascending time across both cameras. door_hour
  // keeps both +2 s and +65 s, so since and until are both inclusive.
  const EventCase cases[] = {
      {EventQuery{}, {1000, 2000, 30000, 65000, 130000}},
      {door, {1000, 2000, 65000, 130000}},
      {door_hour, {2000, 65000}},
      {kind, {1000, 30000}},
      {newest, {130000, 65000}},
      {limited, {1000, 2000}},
  };
  for (const EventCase &ec : cases) {
    std::vector<EventRow> rows;
    ASSERT_TRUE(c->events(ec.query, &rows, &error)) << error;
    std::vector<int64_t> expected;
    for (int64_t t : ec.expected) expected.push_back(kT0 + t);
    EXPECT_EQ(times(rows), expected) << ec.query.camera << ec.query.kind;
  }

  // Each event knows its segment, found by name or by time, or has none.
  std::vector<EventRow> all;
  ASSERT_TRUE(c->events(EventQuery{}, &all, &error));
  // all[2] is the yard event added without a segment; yard_1 spans +10 s to +70 s, which holds +30
  // s. all[4] at +130 s falls in the door's gap between +119.9 s and +150 s, so it has no segment,
  // and its segment_id is 0.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].segment, "/r/door_1.mp4");
  EXPECT_EQ(all[0].snapshot, "/s/a.png");
  EXPECT_EQ(all[0].line, event("door", "motion_started", kT0 + 1000).line);
  EXPECT_EQ(all[2].segment, "/r/yard_1.mp4");
  EXPECT_EQ(all[4].segment, "");
  EXPECT_EQ(all[4].segment_id, 0);

  // Segments by time range, with their event counts.
  std::vector<SegmentRow> rows;
  RangeQuery range;
  range.camera = "door";
  range.since_ms = kT0 + 100000;
  // With since at +100 s, door_1 (ending at +59.9 s) is left out. door_2 carries one event,
  // motion_ended at +65 s.
  ASSERT_TRUE(c->recordings(range, &rows, &error)) << error;
  EXPECT_EQ(paths(rows), (std::vector<std::string>{"/r/door_2.mp4", "/r/door_3.mp4"}));
  EXPECT_EQ(rows[0].events, 1);
  EXPECT_EQ(rows[0].end_ms, kT0 + 119900);
  EXPECT_EQ(rows[0].bytes, 6000);
  EXPECT_EQ(rows[0].frames, 600);
  EXPECT_FALSE(rows[0].open);
  EXPECT_TRUE(rows[1].open);
  // The window +65 s to +66 s overlaps yard_1 (+10 s to +70 s) and door_2 (+60 s to +119.9 s).
  // Rows come back ordered by start, so yard_1 comes first.
  ASSERT_TRUE(c->recordings(RangeQuery{"", kT0 + 65000, kT0 + 66000}, &rows, &error));
  EXPECT_EQ(paths(rows), (std::vector<std::string>{"/r/yard_1.mp4", "/r/door_2.mp4"}));
  ASSERT_TRUE(c->all_segments(&rows, &error));
  EXPECT_EQ(paths(rows), (std::vector<std::string>{"/r/door_1.mp4", "/r/yard_1.mp4",
                                                   "/r/door_2.mp4", "/r/door_3.mp4"}));
  // door_1 holds two events: motion_started and object_entered.
  EXPECT_EQ(rows[0].events, 2);

  // The segment holding a time: inside, at the ends, in the gap, in the open one.
  struct AtCase {
    int64_t t;
    const char *path;  // empty: none
  };
  // Both ends of door_1 are inside it, and +60 s is door_2's start. +130 s is in the gap and -1 ms
  // is before any footage. +999.999 s is long after door_3's last progress at +160 s, yet it lands
  // in door_3 because that segment is still open.
  const AtCase at[] = {{0, "/r/door_1.mp4"},
                       {59900, "/r/door_1.mp4"},
                       {60000, "/r/door_2.mp4"},
                       {130000, ""},
                       {-1, ""},
                       {999999, "/r/door_3.mp4"}};
  for (const AtCase &a : at) {
    SegmentRow found_row;
    bool found = false;
    ASSERT_TRUE(c->segment_at("door", kT0 + a.t, &found_row, &found, &error));
    EXPECT_EQ(found ? found_row.path : "", a.path) << a.t;
  }

  // By id: the event, its snapshot, its segment.
  EventRow by_id;
  bool found = false;
  ASSERT_TRUE(c->event_by_id(all[1].id, &by_id, &found, &error));
  EXPECT_TRUE(found);
  EXPECT_EQ(by_id.kind, "object_entered");
  std::string snapshot;
  ASSERT_TRUE(c->snapshot_of(all[1].id, &snapshot, &error));
  EXPECT_EQ(snapshot, "/s/b.png");
  // An unknown id still succeeds, and it gives an empty snapshot path.
  ASSERT_TRUE(c->snapshot_of(424242, &snapshot, &error));
  EXPECT_EQ(snapshot, "");
  SegmentRow segment;
  ASSERT_TRUE(c->segment_by_id(all[1].segment_id, &segment, &found, &error));
  EXPECT_TRUE(found);
  EXPECT_EQ(segment.path, "/r/door_1.mp4");
  ASSERT_TRUE(c->segment_by_id(424242, &segment, &found, &error));
  EXPECT_FALSE(found);

  // Lost and restored periods.
  std::vector<framewatch::OutageRow> outages;
  // The first outage is closed by the restore. The second has no restore, which shows as
  // restored_ms -1.
  ASSERT_TRUE(c->outages(RangeQuery{"door", kT0, kT0 + 200000}, &outages, &error));
  ASSERT_EQ(outages.size(), 2u);
  EXPECT_EQ(outages[0].lost_ms, kT0 + 125000);
  EXPECT_EQ(outages[0].restored_ms, kT0 + 150000);
  EXPECT_EQ(outages[0].reason, "stalled");
  EXPECT_EQ(outages[1].restored_ms, -1);
  // The span +160 s to +165 s lies between the restore at +150 s and the next loss at +170 s, so
  // no outage overlaps it.
  ASSERT_TRUE(c->outages(RangeQuery{"door", kT0 + 160000, kT0 + 165000}, &outages, &error));
  EXPECT_TRUE(outages.empty());
}

TEST(Catalogue, ADeletedSegmentMovesToTheLogWithItsEvents) {
  TempDir dir;
  auto c = open_catalogue(dir / "framewatch.db");
  ASSERT_TRUE(c);
  fill(c.get());
  std::string error;
  std::vector<SegmentRow> rows;
  ASSERT_TRUE(c->all_segments(&rows, &error));
  std::vector<std::string> snapshots;
  // rows[0] is door_1, the earliest start, and its snapshots come back in event order.
  ASSERT_TRUE(c->snapshots_of_segment(rows[0].id, &snapshots, &error));
  EXPECT_EQ(snapshots, (std::vector<std::string>{"/s/a.png", "/s/b.png"}));

  // Deleting door_1 removes its two events too, and moves the segment into the deletion log with
  // its event count, bytes, reason and time.
  c->segment_deleted(rows[0].id, kT0 + 500000, "age");
  // Events without a segment expire by time: the door's lost source only.
  c->events_expired("door", kT0 + 140000);
  ASSERT_TRUE(c->flush());
  std::vector<EventRow> events;
  ASSERT_TRUE(c->events(EventQuery{}, &events, &error));
  EXPECT_EQ(times(events), (std::vector<int64_t>{kT0 + 30000, kT0 + 65000}));
  std::vector<framewatch::DeletionRow> log;
  ASSERT_TRUE(c->deletions(RangeQuery{}, &log, &error));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].segment.path, "/r/door_1.mp4");
  EXPECT_EQ(log[0].segment.events, 2);
  EXPECT_EQ(log[0].segment.bytes, 5000);
  EXPECT_EQ(log[0].reason, "age");
  EXPECT_EQ(log[0].deleted_ms, kT0 + 500000);

  // A month later the log entry is gone with the next deletion.
  c->segment_deleted(rows[1].id, kT0 + 500000 + Catalogue::kDeletionLogMs + 1, "size");
  ASSERT_TRUE(c->flush());
  ASSERT_TRUE(c->deletions(RangeQuery{}, &log, &error));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].segment.path, "/r/yard_1.mp4");
}

// An event's id is known when it is queued (the web view names it in the
// live stream at once), is the row's id, and is never given again: not after
// the newest events were deleted, not after a restart.
TEST(Catalogue, EventIdsAreGivenAtOnceAndNeverAgain) {
  TempDir dir;
  const std::string path = dir / "framewatch.db";
  int64_t last = 0;
  {
    auto c = open_catalogue(path);
    ASSERT_TRUE(c);
    c->segment_opened("door", "/r/door_1.mp4", kT0);
    c->segment_progress("/r/door_1.mp4", kT0 + 59900, 5000, 600, true);
    std::vector<int64_t> ids(3);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(
          c->add_event(event("door", "motion_started", kT0 + 1000 * i, "/r/door_1.mp4"), &ids[i]));
    EXPECT_GT(ids[0], 0);
    // Ids in one session are consecutive.
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[1] + 1);
    ASSERT_TRUE(c->flush());
    std::string error;
    for (int i = 0; i < 3; ++i) {
      EventRow row;
      bool found = false;
      ASSERT_TRUE(c->event_by_id(ids[i], &row, &found, &error)) << error;
      ASSERT_TRUE(found) << ids[i];
      EXPECT_EQ(row.time_ms, kT0 + 1000 * i);
    }
    // The segment goes, and every event with it.
    std::vector<SegmentRow> segments;
    ASSERT_TRUE(c->all_segments(&segments, &error)) << error;
    ASSERT_EQ(segments.size(), 1u);
    // Deleting the only segment removes all three events, so the highest ids given no longer exist
    // as rows.
    c->segment_deleted(segments[0].id, kT0 + 100000, "age");
    ASSERT_TRUE(c->flush());
    std::vector<EventRow> rows;
    ASSERT_TRUE(c->events(EventQuery{}, &rows, &error)) << error;
    EXPECT_TRUE(rows.empty());
    last = ids[2];
  }
  auto again = open_catalogue(path);
  ASSERT_TRUE(again);
  int64_t id = 0;
  ASSERT_TRUE(again->add_event(event("door", "motion_ended", kT0 + 200000), &id));
  // After reopening, the next id continues past the highest ever given, even though those rows are
  // gone, so no id is given twice.
  EXPECT_EQ(id, last + 1);
}

TEST(Catalogue, ReadOnlyQueriesSeeWhatTheWriterCommitted) {
  TempDir dir;
  const std::string path = dir / "framewatch.db";
  std::string error;
  CatalogueOptions read_only;
  read_only.read_only = true;
  // A read-only open of a file that does not exist yet fails, and the error names the path.
  EXPECT_FALSE(Catalogue::open(path, read_only, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;

  auto writer = open_catalogue(path);
  ASSERT_TRUE(writer);
  fill(writer.get());
  auto reader = open_catalogue(path, read_only);
  ASSERT_TRUE(reader);
  // A read-only catalogue refuses to queue events.
  EXPECT_FALSE(reader->add_event(event("door", "motion_started", kT0)));
  std::vector<EventRow> rows;
  ASSERT_TRUE(reader->events(EventQuery{}, &rows, &error)) << error;
  EXPECT_EQ(rows.size(), 5u);
  // Both connections are closed before reopening; the five events that fill flushed are still
  // there afterwards.
  writer.reset();
  reader.reset();
  // Reopened, everything is still there.
  auto again = open_catalogue(path);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->events(EventQuery{}, &rows, &error));
  EXPECT_EQ(rows.size(), 5u);
}

// Holds SQLite's write lock on the file from a connection of its own.
class WriteLock {
 public:
  explicit WriteLock(const std::string &path) {
    sqlite3_open(path.c_str(), &db_);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so the catalogue's own connection cannot
    // commit until release commits and closes this one.
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  ~WriteLock() { release(); }
  // Can be called early. Setting db_ to null turns the destructor's later call into a no-op.
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3 *db_ = nullptr;
};

TEST(Catalogue, WritersNeverWaitForTheDiskAndABusyFileLosesNothingQueued) {
  TempDir dir;
  const std::string path = dir / "framewatch.db";
  CatalogueOptions options;
  // The queue holds 50 events, so most of the 200 adds below must be refused while the writer is
  // blocked.
  options.queue_capacity = 50;
  auto c = open_catalogue(path, options);
  ASSERT_TRUE(c);
  WriteLock lock(path);
  // The writer is stuck behind the lock; queuing still returns at once,
  // and what does not fit is refused and counted.
  const auto start = std::chrono::steady_clock::now();
  int accepted = 0;
  for (int i = 0; i < 200; ++i)
    if (c->add_event(event("door", "motion_started", kT0 + i))) ++accepted;
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(spent, std::chrono::seconds(2));  // the lock holds for 5 s at least
  // The queue holds 50; the writer may have taken up to 50 more out.
  EXPECT_GE(accepted, 50);
  EXPECT_LE(accepted, 100);
  // Every refused add is counted as dropped, so accepted plus dropped equals 200.
  EXPECT_EQ(c->stats().dropped, 200 - accepted);
  // A flush given 100 returns false, because the queued rows cannot be written while the lock is
  // held.
  EXPECT_FALSE(c->flush(100));
  lock.release();
  // Once the lock is released, an unbounded flush writes every accepted event, with none failed.
  ASSERT_TRUE(c->flush());
  std::vector<EventRow> rows;
  std::string error;
  ASSERT_TRUE(c->events(EventQuery{}, &rows, &error));
  EXPECT_EQ(static_cast<int>(rows.size()), accepted);
  EXPECT_EQ(c->stats().written, accepted);
  EXPECT_EQ(c->stats().failed, 0);
}

TEST(Catalogue, AKilledWriterLeavesASoundFileWithWhatItCommitted) {
  TempDir dir;
  const std::string path = dir / "framewatch.db";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The writer runs in a child process so it can be killed in the middle of writing.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes events for ever, telling the parent how many are committed.
    close(report[0]);
    std::string error;
    auto c = Catalogue::open(path, CatalogueOptions{}, &error);
    if (!c) _exit(2);
    // The child loops forever. It reports n through the pipe only after a flush of every 100th
    // event succeeds, so each reported n is known to be committed.
    for (int64_t n = 1;; ++n) {
      c->add_event(event("door", "motion_started", kT0 + n));
      if (n % 100 == 0 && c->flush()) {
        if (write(report[1], &n, sizeof n) != sizeof n) _exit(3);
      }
    }
  }
  close(report[1]);
  // The parent keeps the latest reported n until it reaches 3000 or the pipe fails.
  int64_t committed = 0, n = 0;
  while (committed < 3000 && read(report[0], &n, sizeof n) == sizeof n) committed = n;
  // SIGKILL gives the child no chance to close the database, so any transaction in progress is
  // left unfinished in the file.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(report[0]);
  ASSERT_GE(committed, 3000);

  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *check = nullptr;
  // integrity_check returns a single row reading "ok" when the file is sound.
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);

  auto c = open_catalogue(path);
  ASSERT_TRUE(c);
  std::vector<EventRow> rows;
  std::string error;
  ASSERT_TRUE(c->events(EventQuery{}, &rows, &error));
  // Events after the last report may also have been committed before the kill, so the row count is
  // at least the committed count, not exactly it.
  EXPECT_GE(static_cast<int64_t>(rows.size()), committed);
  // Rows are whole and in order: the first `committed` are exactly 1..committed.
  for (int64_t i = 0; i < committed; ++i) ASSERT_EQ(rows[i].time_ms, kT0 + i + 1);
}

}  // namespace
