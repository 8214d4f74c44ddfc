#include "storage/sqlite_db.h"

#include <sqlite3.h>

namespace framewatch {

namespace {

// The catalogue's tables, described once. Times are ms since 1970; a NULL
// time is unknown. Rows of `segments` are the segment files on disk; a
// deleted file leaves `segments` for `deletions`, taking its events along.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS segments (
  id INTEGER PRIMARY KEY,
  camera TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,         -- the file as the recorder named it
  start_ms INTEGER NOT NULL,         -- the first frame
  end_ms INTEGER,                    -- the last frame written; NULL none known yet
  bytes INTEGER NOT NULL DEFAULT 0,  -- file size when last measured
  frames INTEGER NOT NULL DEFAULT 0,
  events INTEGER NOT NULL DEFAULT 0, -- events whose frame it holds
  open INTEGER NOT NULL DEFAULT 1    -- 1 while the recorder writes it
);
CREATE INDEX IF NOT EXISTS segments_by_camera ON segments (camera, start_ms);
CREATE INDEX IF NOT EXISTS segments_by_start ON segments (start_ms);

CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT, -- never given twice: the web view's pictures are kept by it
  camera TEXT NOT NULL,
  kind TEXT NOT NULL,                -- "motion_started", "source_lost", ...
  time_ms INTEGER,
  segment_id INTEGER,                -- the segment holding its frame; NULL none
  snapshot TEXT,                     -- picture file written for it; NULL none
  line TEXT NOT NULL                 -- the event as one JSON line
);
CREATE INDEX IF NOT EXISTS events_by_camera ON events (camera, time_ms);
CREATE INDEX IF NOT EXISTS events_by_time ON events (time_ms);
CREATE INDEX IF NOT EXISTS events_by_segment ON events (segment_id);

CREATE TABLE IF NOT EXISTS outages (
  id INTEGER PRIMARY KEY,
  camera TEXT NOT NULL,
  lost_ms INTEGER NOT NULL,
  restored_ms INTEGER,               -- NULL while the source is still lost
  reason TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS outages_by_camera ON outages (camera, lost_ms);

CREATE TABLE IF NOT EXISTS deletions (
  id INTEGER PRIMARY KEY,
  camera TEXT NOT NULL,
  path TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER,
  bytes INTEGER NOT NULL,
  events INTEGER NOT NULL,
  deleted_ms INTEGER NOT NULL,
  reason TEXT NOT NULL               -- "age", "size", "free_space", "full_disk", "missing", "empty"
);
CREATE INDEX IF NOT EXISTS deletions_by_time ON deletions (deleted_ms);
PRAGMA user_version = 1;
)sql";

}  // namespace

// sqlite3_close_v2 accepts a connection with statements still unfinalized and finishes closing
// once they are.
void SqliteCloser::operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
void StatementFinalizer::operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }

// sqlite3_open_v2 leaves the handle null only when it could not allocate one.
std::string sqlite_error(sqlite3 *db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

bool exec_sql(sqlite3 *db, const char *sql, std::string *error) {
  char *message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // SQLite's own message is preferred; freeing a null message is a no-op.
  if (error) *error = message ? message : sqlite_error(db);
  sqlite3_free(message);
  return false;
}

Statement::Statement(sqlite3 *db, const std::string &sql, std::string *error) {
  sqlite3_stmt *statement = nullptr;
  // The length is passed so SQLite need not look for the terminator. PERSISTENT tells SQLite the
  // statement will be reused many times.
  if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement, nullptr) != SQLITE_OK) {
    if (error) *error = sqlite_error(db);
    // statement_ stays null, so valid() reports the failure.
    return;
  }
  statement_.reset(statement);
}

void Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(statement_.get(), index, value);
}

void Statement::bind(int index, const std::string &value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away once the call returns.
  sqlite3_bind_text(statement_.get(), index, value.data(), static_cast<int>(value.size()),
                    SQLITE_TRANSIENT);
}

// Maps the code's -1 "unknown" to a NULL column; zero is stored as zero.
void Statement::bind_optional(int index, int64_t value) {
  if (value < 0)
    sqlite3_bind_null(statement_.get(), index);
  else
    bind(index, value);
}

void Statement::bind_text_or_null(int index, const std::string &value) {
  if (value.empty())
    sqlite3_bind_null(statement_.get(), index);
  else
    bind(index, value);
}

// Resets and clears bindings whether the step worked or not, so the next use starts clean. A row
// counts as success.
bool Statement::run() {
  const int rc = sqlite3_step(statement_.get());
  reset();
  failed_ = rc != SQLITE_DONE && rc != SQLITE_ROW;
  return !failed_;
}

// Unlike run(), this leaves the statement where it is; the caller resets it after the last row.
bool Statement::next_row() {
  const int rc = sqlite3_step(statement_.get());
  failed_ = rc != SQLITE_DONE && rc != SQLITE_ROW;
  return rc == SQLITE_ROW;
}

void Statement::reset() {
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

int64_t Statement::column_int(int index) const {
  // Reads NULL as -1, the inverse of bind_optional.
  if (sqlite3_column_type(statement_.get(), index) == SQLITE_NULL) return -1;
  return sqlite3_column_int64(statement_.get(), index);
}

std::string Statement::column_text(int index) const {
  const unsigned char *text = sqlite3_column_text(statement_.get(), index);
  if (!text) return "";
  // The byte count keeps any embedded NUL bytes; it is asked for after sqlite3_column_text, so it
  // measures the text form.
  return std::string(reinterpret_cast<const char *>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement_.get(), index)));
}

SqliteHandle open_catalogue_db(const std::string &path, bool create, std::string *error) {
  sqlite3 *raw = nullptr;
  // Without create, a missing file fails to open. NOMUTEX means one connection must not be used by
  // two threads at once.
  const int flags = (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped before rc is checked, so a handle SQLite returned with a failure is still closed.
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    if (error) *error = "cannot open the catalogue " + path + ": " + sqlite_error(raw);
    return nullptr;
  }
  // Another connection (a query command, the writer) may hold the lock briefly.
  sqlite3_busy_timeout(db.get(), 5000);
  std::string why;
  // WAL lets readers go on while another connection writes. The schema is applied only when create
  // is set.
  if (!exec_sql(db.get(), "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", &why) ||
      (create && !exec_sql(db.get(), kSchema, &why))) {
    if (error) *error = "cannot set up the catalogue " + path + ": " + why;
    return nullptr;
  }
  return db;
}

}  // namespace framewatch
