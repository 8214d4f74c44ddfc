// The catalogue's queries, on the reader connection. Each builds its SQL with
// only the conditions asked for, so that SQLite can use the index on
// (camera, time) instead of scanning.
#include <sqlite3.h>

#include "storage/catalogue_internal.h"

namespace framewatch {

namespace {

// read_segment reads these columns by position, id at 0 through open at 8, so a change here must
// be matched there.
constexpr const char *kSegmentColumns =
    "SELECT id, camera, path, start_ms, end_ms, bytes, frames, events, open FROM segments";
// The LEFT JOIN keeps events whose segment_id matches no segment row, and for them column 4, the
// segment path, comes from a NULL. read_event reads these eight columns by position.
constexpr const char *kEventColumns =
    "SELECT e.id, e.camera, e.kind, e.time_ms, s.path, e.segment_id, e.snapshot, e.line "
    "FROM events e LEFT JOIN segments s ON s.id = e.segment_id";

SegmentRow read_segment(const Statement &q) {
  SegmentRow row;
  row.id = q.column_int(0);
  row.camera = q.column_text(1);
  row.path = q.column_text(2);
  row.start_ms = q.column_int(3);
  row.end_ms = q.column_int(4);
  row.bytes = q.column_int(5);
  row.frames = q.column_int(6);
  row.events = q.column_int(7);
  // Only a stored 1 counts as open, and any other value reads as closed.
  row.open = q.column_int(8) == 1;
  return row;
}

EventRow read_event(const Statement &q) {
  EventRow row;
  row.id = q.column_int(0);
  row.camera = q.column_text(1);
  row.kind = q.column_text(2);
  row.time_ms = q.column_int(3);
  row.segment = q.column_text(4);
  // Any value that is not positive is kept as 0.
  row.segment_id = q.column_int(5) > 0 ? q.column_int(5) : 0;
  row.snapshot = q.column_text(6);
  row.line = q.column_text(7);
  return row;
}

OutageRow read_outage(const Statement &q) {
  OutageRow row;
  row.id = q.column_int(0);
  row.camera = q.column_text(1);
  row.lost_ms = q.column_int(2);
  row.restored_ms = q.column_int(3);
  row.reason = q.column_text(4);
  return row;
}

// Reads the eight columns that Catalogue::deletions selects, in that order. The segment's id,
// frames and open flag are not in the log, so they keep their defaults.
DeletionRow read_deletion(const Statement &q) {
  DeletionRow row;
  row.segment.camera = q.column_text(0);
  row.segment.path = q.column_text(1);
  row.segment.start_ms = q.column_int(2);
  row.segment.end_ms = q.column_int(3);
  row.segment.bytes = q.column_int(4);
  row.segment.events = q.column_int(5);
  row.deleted_ms = q.column_int(6);
  row.reason = q.column_text(7);
  return row;
}

// A query's SQL with its parameters, bound in order as ?1, ?2, ...
class QueryText {
 public:
  explicit QueryText(const char *select) : sql_(select) {}
  // Adds "AND condition" (or "WHERE condition" first) with one parameter.
  void where(const std::string &condition, int64_t value) {
    clause(condition);
    // The number is taken after clause() has written the condition but before the push, so it
    // equals the number clause() put into the SQL. Example: a text condition and then a number
    // condition get ?1 and ?2, kept in texts_ and numbers_ respectively.
    numbers_.push_back({static_cast<int>(numbers_.size() + texts_.size()) + 1, value});
  }
  void where(const std::string &condition, const std::string &value) {
    clause(condition);
    texts_.push_back({static_cast<int>(numbers_.size() + texts_.size()) + 1, value});
  }
  // Appended text goes after every condition added so far, so a fragment that starts with AND is
  // valid only after at least one where().
  void append(const std::string &text) { sql_ += " " + text; }
  const std::string &sql() const { return sql_; }
  // Each value is bound by its own number, so binding all numbers before all texts does not upset
  // their order in the SQL.
  void bind(Statement *statement) const {
    for (const auto &n : numbers_) statement->bind(n.first, n.second);
    for (const auto &t : texts_) statement->bind(t.first, t.second);
  }

 private:
  // The condition names its parameter "?"; it gets the next number.
  void clause(const std::string &condition) {
    const int number = static_cast<int>(numbers_.size() + texts_.size()) + 1;
    std::string numbered = condition;
    // Only the first ? is numbered, so each condition must carry exactly one parameter.
    const size_t mark = numbered.find('?');
    numbered.insert(mark + 1, std::to_string(number));
    // The first condition opens the WHERE clause and each later one joins it with AND.
    sql_ += (first_ ? " WHERE " : " AND ") + numbered;
    first_ = false;
  }

  std::string sql_;
  bool first_ = true;
  std::vector<std::pair<int, int64_t>> numbers_;
  std::vector<std::pair<int, std::string>> texts_;
};

// Runs `text` on db and reads every row with `read`. False with *error set.
template <typename Row, typename Read>
bool collect(sqlite3 *db, const QueryText &text, Read read, std::vector<Row> *out,
             std::string *error) {
  // The vector is cleared first, so rows from an earlier call never mix with this query's rows.
  out->clear();
  Statement statement(db, text.sql(), error);
  if (!statement.valid()) return false;
  text.bind(&statement);
  while (statement.next_row()) out->push_back(read(statement));
  // next_row() stops both at the end and on an error, and failed() tells the two apart. On an
  // error the partial rows are dropped, so *out comes back empty.
  if (!statement.failed()) return true;
  *error = sqlite_error(db);
  out->clear();
  return false;
}

// Limits a range query to the rows that can hold frames in the range: those
// starting no more than the longest segment before it, so the index serves.
void segment_range(QueryText *text, const RangeQuery &query) {
  if (!query.camera.empty()) text->where("camera = ?", query.camera);
  if (query.until_ms != kTimeMax) text->where("start_ms <= ?", query.until_ms);
  if (query.since_ms != kTimeMin) {
    // A segment that starts more than kLongestSegmentMs before since_ms cannot reach since_ms, so
    // this bound lets the (camera, time) index narrow the scan. Example: since_ms 5000000 keeps
    // starts from 5000000 minus kLongestSegmentMs onward, and the next condition drops segments
    // that end too early.
    text->where("start_ms >= ?", query.since_ms - kLongestSegmentMs);
    // An open segment matches whatever its end is, and a closed one with no end_ms is judged by
    // its start.
    text->where("(open = 1 OR COALESCE(end_ms, start_ms) >= ?)", query.since_ms);
  }
}

// The first row of `text`, under the reader's lock; *found says whether
// there was one.
template <typename Row, typename Read>
bool first_row(std::mutex *mutex, sqlite3 *db, const QueryText &text, Read read, Row *out,
               bool *found, std::string *error) {
  std::vector<Row> rows;
  // The lock covers only the query, so the caller must not already hold reader_->mutex.
  std::lock_guard<std::mutex> lock(*mutex);
  if (!collect(db, text, read, &rows, error)) return false;
  *found = !rows.empty();
  // All matching rows are collected, but only the first is kept.
  if (*found) *out = rows[0];
  return true;
}

}  // namespace

bool Catalogue::events(const EventQuery &query, std::vector<EventRow> *out,
                       std::string *error) const {
  QueryText text(kEventColumns);
  // Each filter is added only when set. An empty camera or kind, and the kTimeMin and kTimeMax
  // bounds, add no condition.
  if (!query.camera.empty()) text.where("e.camera = ?", query.camera);
  if (query.since_ms != kTimeMin) text.where("e.time_ms >= ?", query.since_ms);
  if (query.until_ms != kTimeMax) text.where("e.time_ms <= ?", query.until_ms);
  if (!query.kind.empty()) text.where("e.kind = ?", query.kind);
  // e.id breaks ties between events in the same millisecond, so the order is the same on every
  // call.
  text.append(query.newest_first ? "ORDER BY e.time_ms DESC, e.id DESC"
                                 : "ORDER BY e.time_ms, e.id");
  // A limit of 0 or less returns every matching row. The limit is written into the SQL text rather
  // than bound as a parameter.
  if (query.limit > 0) text.append("LIMIT " + std::to_string(query.limit));
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return collect(reader_->db.get(), text, read_event, out, error);
}

bool Catalogue::recordings(const RangeQuery &query, std::vector<SegmentRow> *out,
                           std::string *error) const {
  QueryText text(kSegmentColumns);
  segment_range(&text, query);
  text.append("ORDER BY start_ms, camera, id");
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return collect(reader_->db.get(), text, read_segment, out, error);
}

bool Catalogue::all_segments(std::vector<SegmentRow> *out, std::string *error) const {
  // Relies on a default RangeQuery having an empty camera and kTimeMin and kTimeMax bounds, so
  // segment_range adds no condition.
  return recordings(RangeQuery{}, out, error);
}

bool Catalogue::segment_at(const std::string &camera, int64_t time_ms, SegmentRow *out, bool *found,
                           std::string *error) const {
  QueryText text(kSegmentColumns);
  text.where("camera = ?", camera);
  text.where("start_ms <= ?", time_ms);
  // Only the camera's latest segment that starts at or before time_ms is fetched, so if that one
  // has already ended, no earlier segment is tried.
  text.append("ORDER BY start_ms DESC LIMIT 1");
  SegmentRow row;
  if (!first_row(&reader_->mutex, reader_->db.get(), text, read_segment, &row, found, error))
    return false;
  *found = *found && (row.open || row.end_ms >= time_ms);
  if (*found) *out = row;
  return true;
}

bool Catalogue::segment_by_id(int64_t id, SegmentRow *out, bool *found, std::string *error) const {
  QueryText text(kSegmentColumns);
  text.where("id = ?", id);
  return first_row(&reader_->mutex, reader_->db.get(), text, read_segment, out, found, error);
}

bool Catalogue::event_by_id(int64_t id, EventRow *out, bool *found, std::string *error) const {
  QueryText text(kEventColumns);
  text.where("e.id = ?", id);
  return first_row(&reader_->mutex, reader_->db.get(), text, read_event, out, found, error);
}

bool Catalogue::snapshot_of(int64_t event_id, std::string *snapshot, std::string *error) const {
  EventRow event;
  bool found = false;
  if (!event_by_id(event_id, &event, &found, error)) return false;
  *snapshot = found ? event.snapshot : "";
  return true;
}

bool Catalogue::snapshots_of_segment(int64_t segment_id, std::vector<std::string> *out,
                                     std::string *error) const {
  QueryText text("SELECT snapshot FROM events");
  text.where("segment_id = ?", segment_id);
  // This fragment relies on the where() above having opened the WHERE clause.
  text.append("AND snapshot IS NOT NULL");
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return collect(
      reader_->db.get(), text, [](const Statement &q) { return q.column_text(0); }, out, error);
}

bool Catalogue::expired_snapshots(const std::string &camera, int64_t before_ms,
                                  std::vector<std::string> *out, std::string *error) const {
  QueryText text("SELECT snapshot FROM events");
  text.where("camera = ?", camera);
  text.where("time_ms < ?", before_ms);
  // Only events without a segment are selected, because events tied to a segment are removed with
  // it. The conditions match the writer's expire_events delete, so both see the same rows.
  text.append("AND segment_id IS NULL AND snapshot IS NOT NULL");
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return collect(
      reader_->db.get(), text, [](const Statement &q) { return q.column_text(0); }, out, error);
}

bool Catalogue::outages(const RangeQuery &query, std::vector<OutageRow> *out,
                        std::string *error) const {
  QueryText text("SELECT id, camera, lost_ms, restored_ms, reason FROM outages");
  if (!query.camera.empty()) text.where("camera = ?", query.camera);
  if (query.until_ms != kTimeMax) text.where("lost_ms <= ?", query.until_ms);
  if (query.since_ms != kTimeMin)
    text.where("(restored_ms IS NULL OR restored_ms >= ?)", query.since_ms);
  text.append("ORDER BY lost_ms, id");
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return collect(reader_->db.get(), text, read_outage, out, error);
}

bool Catalogue::deletions(const RangeQuery &query, std::vector<DeletionRow> *out,
                          std::string *error) const {
  QueryText text(
      "SELECT camera, path, start_ms, end_ms, bytes, events, deleted_ms, reason FROM deletions");
  if (!query.camera.empty()) text.where("camera = ?", query.camera);
  // Filters on when the segment was deleted, not on the segment's own times.
  if (query.since_ms != kTimeMin) text.where("deleted_ms >= ?", query.since_ms);
  if (query.until_ms != kTimeMax) text.where("deleted_ms <= ?", query.until_ms);
  text.append("ORDER BY deleted_ms, id");
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return collect(reader_->db.get(), text, read_deletion, out, error);
}

}  // namespace framewatch
