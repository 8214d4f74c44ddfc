// SQLite connections and statements with one release path each, and the
// catalogue's schema. Used by the catalogue's writer and query sides only.
#ifndef FRAMEWATCH_STORAGE_SQLITE_DB_H
#define FRAMEWATCH_STORAGE_SQLITE_DB_H

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace framewatch {

struct SqliteCloser {
  void operator()(sqlite3 *db) const;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt *statement) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// One prepared statement, reset and unbound by each bind_all-run cycle.
class Statement {
 public:
  Statement() = default;
  // Prepares sql on db; valid() is false (and *error says why) on failure.
  Statement(sqlite3 *db, const std::string &sql, std::string *error);

  bool valid() const { return statement_ != nullptr; }
  sqlite3_stmt *get() const { return statement_.get(); }

  // Parameters are numbered from 1. A negative int64 given to bind_optional
  // is stored as NULL; an empty string given to bind_text_or_null as well.
  void bind(int index, int64_t value);
  void bind(int index, const std::string &value);
  void bind_optional(int index, int64_t value);
  void bind_text_or_null(int index, const std::string &value);

  // Runs a statement that returns no rows; resets it. False on failure.
  bool run();
  // Steps once: true with a row ready, false at the end or on failure
  // (failed() tells). reset() makes it ready for new bindings.
  bool next_row();
  bool failed() const { return failed_; }
  void reset();

  int64_t column_int(int index) const;       // NULL reads as -1
  std::string column_text(int index) const;  // NULL reads as ""

 private:
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
  bool failed_ = false;
};

// Opens (and with `create`, creates) the catalogue file: WAL journal,
// synchronous NORMAL (a committed transaction survives the process being
// killed), a busy timeout for the moments another connection writes, and
// the schema when it is missing. Returns null with *error set on failure.
SqliteHandle open_catalogue_db(const std::string &path, bool create, std::string *error);

// Runs one or more statements without results. False with *error set.
bool exec_sql(sqlite3 *db, const char *sql, std::string *error);

// The connection's last error as text.
std::string sqlite_error(sqlite3 *db);

}  // namespace framewatch

#endif
