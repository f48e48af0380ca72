/*
 * Implements the store as a pool of SQLite connections sharing one in-process writer lock. Each
 * Store call leases a connection through WithConnection, which Acquires from the Pool and Releases
 * on every exit. The Connection method then goes through RunStatement, which prepares, binds,
 * steps, times and logs the statement. Exec takes the writer lock for one statement, unless
 * Store::Transaction already holds it for the whole transaction and has set holds_writer_lock_.
 * Exceptions from SQLiteCpp become failed results.
 */
#include "models/store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "base/log.h"
#include "models/schema.h"
#include "models/statement_log.h"

namespace pelora::models {
namespace {

// Serves both as SQLite's busy time-out and as the wait for the in-process writer lock, so both
// waits give up after the same 5 s.
constexpr int kBusyTimeoutMs = 5000;
// Counts open connections, idle and leased together; Acquire blocks once this many exist and none
// is idle.
constexpr size_t kMaxConnections = 8;

// SQLite parameters are 1-based, so args[0] binds to index 1; the nullptr alternative binds NULL.
void Bind(SQLite::Statement& statement, const Values& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    int index = static_cast<int>(i + 1);
    if (const auto* number = std::get_if<int64_t>(&args[i])) {
      statement.bind(index, *number);
    } else if (const auto* text = std::get_if<std::string>(&args[i])) {
      statement.bind(index, *text);
    } else {
      statement.bind(index);
    }
  }
}

// The SQL with its arguments filled in, for a statement that could not even be prepared.
std::string RenderWithArgs(const std::string& text, const Values& args) {
  // Replaces each '?' in turn with the next argument and leaves later '?' as they are once args
  // run out. Text is single-quoted with quotes doubled, so it's becomes 'it''s'; null becomes
  // NULL.
  std::string out;
  size_t next = 0;
  for (char c : text) {
    if (c != '?' || next >= args.size()) {
      out.push_back(c);
      continue;
    }
    const Value& arg = args[next++];
    if (const auto* number = std::get_if<int64_t>(&arg)) {
      out += std::to_string(*number);
    } else if (const auto* value = std::get_if<std::string>(&arg)) {
      out.push_back('\'');
      for (char v : *value) {
        if (v == '\'') out.push_back('\'');
        out.push_back(v);
      }
      out.push_back('\'');
    } else {
      out += "NULL";
    }
  }
  return out;
}

// Prefers SQLite's own expansion of the prepared statement and falls back to RenderWithArgs when
// that throws.
std::string Expanded(const SQLite::Statement& statement, const Sql& sql, const Values& args) {
  try {
    return statement.getExpandedSQL();
  } catch (const std::exception&) {
    return RenderWithArgs(sql.text, args);
  }
}

// Prepares, binds and runs `body` (which steps the statement and yields the row count), keeping
// the statement log. `first_only` turns an empty result into NotFound().
template <class Body>
ErrorOr<int64_t> RunStatement(SQLite::Database& db, const Sql& sql, const Values& args, bool first_only,
                              Body&& body) {
  // The clock starts before preparing, so the elapsed time covers prepare, bind and all steps.
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<SQLite::Statement> statement;
  std::string error;
  int64_t rows = 0;
  try {
    // statement stays null if preparing throws, which tells the logging below to render from the
    // raw text.
    statement = std::make_unique<SQLite::Statement>(db, sql.text);
    Bind(*statement, args);
    rows = body(*statement);
  } catch (const std::exception& e) {
    error = e.what();
    // An exception with an empty what() must still count as a failure, because an empty error
    // means success here.
    if (error.empty()) error = "database error";
  }
  // NotFound applies only to first_only calls that ran without error and stepped no row.
  bool not_found = error.empty() && first_only && rows == 0;
  if (not_found) error = kRecordNotFound;
  double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Only failed or slow statements pay for rendering the SQL.
  if (!error.empty() || elapsed_ms > double(kSlowStatement.count())) {
    std::string text = statement ? Expanded(*statement, sql, args) : RenderWithArgs(sql.text, args);
    LogStatement(sql.where, error, elapsed_ms, rows, text);
  }
  if (not_found) return NotFound();
  if (!error.empty()) return Fail(std::move(error));
  return rows;
}

// Takes the store's writer lock for one statement or transaction, waiting up to the busy time-out
// like SQLite would; a wait that runs out is a failing statement like any other.
ErrorOr<std::unique_lock<WriterTurn>> LockWriter(WriterTurn& writer_lock, const Sql& sql,
                                                      const Values& args) {
  // Deferred so that the timed wait below decides whether the lock is taken; the returned
  // unique_lock owns it and unlocks when the caller drops it.
  std::unique_lock lock(writer_lock, std::defer_lock);
  auto start = std::chrono::steady_clock::now();
  if (lock.try_lock_for(std::chrono::milliseconds(kBusyTimeoutMs))) return lock;
  double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // A time-out is logged like a failed statement with zero rows, rendered from the text because
  // nothing was prepared.
  LogStatement(sql.where, "database is locked", elapsed_ms, 0, RenderWithArgs(sql.text, args));
  return Fail("database is locked");
}

ErrorOr<std::unique_ptr<Connection>> OpenConnection(const std::filesystem::path& file,
                                                    std::shared_ptr<WriterTurn> writer_lock) {
  try {
    auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->setBusyTimeout(kBusyTimeoutMs);
    db->exec("PRAGMA synchronous = NORMAL");
    db->exec("PRAGMA locking_mode = NORMAL");
    db->exec("PRAGMA foreign_keys = OFF");
    // SQLite opens lazily: reading the header makes a file that cannot be read fail here.
    db->exec("PRAGMA user_version");
    // A file SQLite could only open for reading would fail every write later on.
    if (sqlite3_db_readonly(db->getHandle(), "main") == 1) {
      return Fail("attempt to write a readonly database");
    }
    return std::make_unique<Connection>(std::move(db), std::move(writer_lock));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

// ---- Row ----

int64_t Row::Int(int column) const { return statement_.getColumn(column).getInt64(); }

std::string Row::Text(int column) const {
  auto value = statement_.getColumn(column);
  if (value.isNull()) return {};
  return value.getString();
}

bool Row::IsNull(int column) const { return statement_.getColumn(column).isNull(); }

// ---- Connection ----

Connection::Connection(std::unique_ptr<SQLite::Database> db, std::shared_ptr<WriterTurn> writer_lock)
    : db_(std::move(db)), writer_lock_(std::move(writer_lock)) {}

Connection::~Connection() = default;

ErrorOr<int64_t> Connection::Exec(const Sql& sql, const Values& args) {
  std::unique_lock<WriterTurn> turn;
  // turn stays empty without a lock or inside a transaction; otherwise it holds the lock until
  // this function returns, after the statement has run.
  if (writer_lock_ && !holds_writer_lock_) turn = TRY(LockWriter(*writer_lock_, sql, args));
  sqlite3* handle = db_->getHandle();
  return RunStatement(*db_, sql, args, false, [handle](SQLite::Statement& statement) -> int64_t {
    // The changed-row count is the difference in the handle's total changes before and after
    // stepping.
    int64_t before = sqlite3_total_changes64(handle);
    // Steps until done, so a statement that returns rows still runs to completion.
    while (statement.executeStep()) {
    }
    return sqlite3_total_changes64(handle) - before;
  });
}

ErrorOr<int64_t> Connection::Query(const Sql& sql, const Values& args, const RowFn& on_row) {
  // Reads take no writer lock; with an empty on_row, rows are only counted.
  return RunStatement(*db_, sql, args, false, [&on_row](SQLite::Statement& statement) -> int64_t {
    int64_t rows = 0;
    while (statement.executeStep()) {
      ++rows;
      if (on_row) on_row(Row(statement));
    }
    return rows;
  });
}

Status Connection::QueryFirst(const Sql& sql, const Values& args, const RowFn& on_row) {
  // Steps at most once, so the count is 0 or 1 and a second row is never read; RunStatement turns
  // 0 into NotFound.
  TRY(RunStatement(*db_, sql, args, true, [&on_row](SQLite::Statement& statement) -> int64_t {
    if (!statement.executeStep()) return 0;
    if (on_row) on_row(Row(statement));
    return 1;
  }));
  return {};
}

int64_t Connection::LastInsertId() const { return db_->getLastInsertRowid(); }

// ---- Pool ----

struct Store::Pool {
  std::filesystem::path file;
  std::shared_ptr<WriterTurn> writer_lock = std::make_shared<WriterTurn>();
  std::mutex mutex;
  std::condition_variable released;
  std::vector<std::unique_ptr<Connection>> idle;
  size_t open_count = 0;

  // A connection for the caller alone: an idle one, a new one while fewer than kMaxConnections
  // exist, else the next one released.
  ErrorOr<std::unique_ptr<Connection>> Acquire() {
    std::unique_lock lock(mutex);
    // Waits until a connection is idle or a new one may be opened; the predicate is rechecked
    // after every wakeup.
    released.wait(lock, [this] { return !idle.empty() || open_count < kMaxConnections; });
    if (!idle.empty()) {
      auto connection = std::move(idle.back());
      idle.pop_back();
      return connection;
    }
    // The slot is reserved before the mutex is released, so other threads cannot exceed
    // kMaxConnections while this one opens the file.
    ++open_count;
    lock.unlock();
    auto connection = OpenConnection(file, writer_lock);
    if (!connection) {
      // A failed open gives its slot back and wakes one waiter, which may then try to open in its
      // place.
      lock.lock();
      --open_count;
      released.notify_one();
    }
    return connection;
  }

  void Release(std::unique_ptr<Connection> connection) {
    // A connection still inside a transaction (a failed ROLLBACK) would hold the file's lock:
    // close it instead of handing it out again.
    if (connection && sqlite3_get_autocommit(connection->database().getHandle()) == 0) {
      try {
        connection->database().exec("ROLLBACK");
      } catch (const std::exception&) {
      }
      // A connection still in a transaction after ROLLBACK is dropped; the null pointer then frees
      // its slot below instead of going idle.
      if (sqlite3_get_autocommit(connection->database().getHandle()) == 0) connection.reset();
    }
    std::lock_guard lock(mutex);
    if (connection) {
      idle.push_back(std::move(connection));
    } else {
      --open_count;
    }
    // Wakes one waiter for either the new idle connection or the freed slot.
    released.notify_one();
  }
};

namespace {

// Runs fn on a leased connection and gives it back afterwards, also when fn throws.
template <class Fn>
auto WithConnection(Store::Pool& pool, Fn&& fn) -> decltype(fn(std::declval<Connection&>())) {
  // A failed lease returns its error converted to fn's result type.
  auto connection = pool.Acquire();
  if (!connection) return std::unexpected(connection.error());
  struct Lease {
    Store::Pool& pool;
    std::unique_ptr<Connection> connection;
    // Release runs when the lease leaves scope, whether fn returned or threw.
    ~Lease() { pool.Release(std::move(connection)); }
  } lease{pool, std::move(*connection)};
  try {
    // Exceptions from fn become a failed result, so callers only ever see ErrorOr values.
    return fn(*lease.connection);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

// ---- Store ----

Store::Store(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}

Store::~Store() = default;

ErrorOr<std::shared_ptr<Store>> Store::Open(const std::filesystem::path& file) {
  auto pool = std::make_unique<Pool>();
  pool->file = file;
  // Opened up front so that an unreadable or read-only file fails Open itself. It then counts as
  // the pool's one open connection and waits idle.
  auto first = OpenConnection(file, pool->writer_lock);
  if (!first) {
    LogLine("failed to initialize database, got error " + first.error().text());
    return std::unexpected(first.error());
  }
  // A failed migration statement is already in the statement log; the service starts anyway.
  (void)Migrate(**first);
  pool->idle.push_back(std::move(*first));
  pool->open_count = 1;
  return std::shared_ptr<Store>(new Store(std::move(pool)));
}

Status Store::Run(const std::function<Status(Connection&)>& fn) {
  return WithConnection(*pool_, [&fn](Connection& connection) { return fn(connection); });
}

Status Store::Transaction(const std::function<Status(Connection&)>& fn, std::source_location where) {
  return WithConnection(*pool_, [&](Connection& connection) -> Status {
    Sql begin("BEGIN IMMEDIATE", where);
    // The writer lock is taken before BEGIN and kept until this lambda returns; Exec calls made by
    // fn skip it because of holds_writer_lock_.
    auto turn = TRY(LockWriter(*pool_->writer_lock, begin, {}));
    connection.holds_writer_lock_ = true;
    // Clears the flag on every exit, including a failed BEGIN. It is destroyed before `turn`, so
    // the flag drops before the lock is released.
    struct Clear {
      Connection& connection;
      ~Clear() { connection.holds_writer_lock_ = false; }
    } clear{connection};
    TRY(connection.Exec(begin));
    Status result;
    try {
      result = fn(connection);
    } catch (const std::exception& e) {
      result = Fail(e.what());
    }
    // A failed COMMIT replaces result with the commit error and falls through to the rollback
    // check.
    if (result) {
      auto committed = connection.Exec(Sql("COMMIT", where));
      if (committed) return {};
      result = std::unexpected(committed.error());
    }
    // Rolls back only while SQLite still reports an open transaction, since SQLite may already
    // have ended it after the failure.
    if (sqlite3_get_autocommit(connection.database().getHandle()) == 0) {
      (void)connection.Exec(Sql("ROLLBACK", where));
    }
    return result;
  });
}

ErrorOr<int64_t> Store::Exec(const Sql& sql, const Values& args) {
  return WithConnection(*pool_, [&](Connection& connection) { return connection.Exec(sql, args); });
}

ErrorOr<int64_t> Store::Query(const Sql& sql, const Values& args, const RowFn& on_row) {
  return WithConnection(*pool_, [&](Connection& connection) { return connection.Query(sql, args, on_row); });
}

Status Store::QueryFirst(const Sql& sql, const Values& args, const RowFn& on_row) {
  return WithConnection(*pool_,
                        [&](Connection& connection) { return connection.QueryFirst(sql, args, on_row); });
}

const std::filesystem::path& Store::file() const { return pool_->file; }

}  // namespace pelora::models
