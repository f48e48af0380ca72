// The store: one SQLite file ("database.db") shared by the whole process.
//
// Store is safe for use from many threads. It keeps a small pool of up to 8 connections to the file
// (busy time-out 5000 ms, synchronous NORMAL, locking mode NORMAL, rollback journal, foreign keys not
// enforced), opened on demand; a caller waits while all are leased. Writes of one Store take turns
// on an in-process lock, then serialise with other processes on SQLite's file lock. A transaction
// holds one connection and the write lock from BEGIN IMMEDIATE to COMMIT/ROLLBACK.
//
// Typical use (see models/records.h for column lists and row readers):
//   TRY(store.Exec("UPDATE orders SET push_status = ? WHERE id = ?", {int64_t{2}, int64_t(id)}));
//   TRY(store.Transaction([&](Connection& c) -> Status { TRY(c.Exec(...)); return {}; }));
//
// Every statement goes through Connection, which keeps the statement log on standard output: a
// statement that fails, a one-row lookup that finds nothing ("record not found") and a statement
// slower than 200 ms are logged with the place in the code, the elapsed milliseconds, the number of
// rows and the SQL with its arguments filled in. All values reach SQL as bound parameters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace pelora::models {

// A SQL text together with the place in the code that runs it (for the statement log).
struct Sql {
  Sql(const char* text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  Sql(const std::string& text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  std::string text;
  std::source_location where;
};

// A bound parameter. Unsigned ids are bound as their int64 bit pattern's value (static_cast).
using Value = std::variant<std::nullptr_t, int64_t, std::string>;
using Values = std::vector<Value>;

// The store's in-process writer lock: a lock with a timed wait, built on a mutex and a condition
// variable (GCC 12's ThreadSanitizer does not follow WriterTurn's timed wait). Meets the
// TimedLockable requirements, so std::unique_lock works with it.
class WriterTurn {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    released_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& limit) {
    std::unique_lock guard(mutex_);
    if (!released_.wait_for(guard, limit, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// One result row while a query runs; valid only inside the row callback.
class Row {
 public:
  explicit Row(SQLite::Statement& statement) : statement_(statement) {}
  int64_t Int(int column) const;      // NULL reads as 0
  std::string Text(int column) const; // NULL reads as ""
  bool IsNull(int column) const;

 private:
  SQLite::Statement& statement_;
};

using RowFn = std::function<void(const Row&)>;

// One pooled connection, used by one thread at a time (a lease from Store).
class Connection {
 public:
  // writer_lock: the store's in-process writer lock (see Exec), or none.
  explicit Connection(std::unique_ptr<SQLite::Database> db,
                      std::shared_ptr<WriterTurn> writer_lock = nullptr);
  ~Connection();

  // Runs a statement that returns no rows (a write); yields the number of rows changed.
  // Writes from one Store take turns on an in-process lock (waiting up to the busy time-out)
  // before SQLite's file lock, so that many writing threads never starve one another into
  // "database is locked"; inside Store::Transaction the transaction already holds it.
  ErrorOr<int64_t> Exec(const Sql& sql, const Values& args = {});

  // Runs a query and calls on_row for each result row; yields the number of rows. on_row must not
  // run statements on another connection (this one holds the file's read lock meanwhile).
  ErrorOr<int64_t> Query(const Sql& sql, const Values& args, const RowFn& on_row);

  // Runs a query for one row and calls on_row for the first; no row fails with NotFound(),
  // which is logged as "record not found".
  Status QueryFirst(const Sql& sql, const Values& args, const RowFn& on_row);

  // The row id of the last successful INSERT on this connection.
  int64_t LastInsertId() const;

  SQLite::Database& database() { return *db_; }

 private:
  friend class Store;
  std::unique_ptr<SQLite::Database> db_;
  std::shared_ptr<WriterTurn> writer_lock_;
  bool holds_writer_lock_ = false;  // inside Store::Transaction
};

class Store {
 public:
  // Opens (creating when missing) the file and migrates the six tables. A migration statement
  // that fails is logged and start-up goes on; a file that cannot be opened (or only read) fails
  // with the cause, after logging "failed to initialize database, got error <cause>".
  // The Store must outlive every caller that uses it.
  static ErrorOr<std::shared_ptr<Store>> Open(const std::filesystem::path& file);

  ~Store();

  // Runs fn on a leased connection outside any transaction (each statement commits by itself).
  Status Run(const std::function<Status(Connection&)>& fn);

  // BEGIN IMMEDIATE; fn; COMMIT when fn succeeded, else ROLLBACK. A failed COMMIT rolls back and
  // fails. fn's error, or the commit's, is returned.
  //
  // The transaction takes the file's write lock at BEGIN (waiting up to the busy time-out), so two
  // transactions that read and then write never deadlock on the lock upgrade: with a deferred
  // BEGIN, SQLite fails one of them at once with "database is locked" and its writes would be lost.
  // Use Transaction for writes; plain reads need none. Inside fn, use only the given connection:
  // a statement on another connection would wait for this transaction's lock.
  Status Transaction(const std::function<Status(Connection&)>& fn,
                     std::source_location where = std::source_location::current());

  // Shorthands that lease a connection for one statement.
  ErrorOr<int64_t> Exec(const Sql& sql, const Values& args = {});
  ErrorOr<int64_t> Query(const Sql& sql, const Values& args, const RowFn& on_row);
  Status QueryFirst(const Sql& sql, const Values& args, const RowFn& on_row);

  const std::filesystem::path& file() const;

  struct Pool;

 private:
  explicit Store(std::unique_ptr<Pool> pool);
  std::unique_ptr<Pool> pool_;
};

}  // namespace pelora::models
