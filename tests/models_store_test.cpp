// Store behaviour on a real file: row ids, constraints, transactions, the statement log and
// many threads at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "models/records.h"
#include "models/store.h"
#include "support/test_env.h"

namespace pelora::models {
namespace {

using pelora::testing::TempDir;

// Each test gets a new database file in its own temporary directory, so row ids and unique values
// start from an empty store every time.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here stops SetUp, and gtest then skips the test body, so no test runs with
    // a null store_.
    auto opened = Store::Open(dir_.path() / "database.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = *opened;
  }

  // Returns column 0 of the first row as an integer. It stays -1 if the query fails or yields no
  // row, so a real count shows up as a mismatch: count(*) on an empty table gives 0, not -1.
  int64_t Count(const std::string& sql, const Values& args = {}) {
    int64_t count = -1;
    EXPECT_TRUE(store_->QueryFirst(sql, args, [&](const Row& row) { count = row.Int(0); }));
    return count;
  }

  // Declared before store_, so it is destroyed after it: the store is released before its
  // directory is removed.
  TempDir dir_;
  std::shared_ptr<Store> store_;
};

TEST_F(StoreTest, EveryConnectionHasTheSettings) {
  // Nested leases each get a connection of their own.
  std::vector<std::string> seen;
  // Held in a std::function so the lambda can call itself. Each level calls Run again while the
  // outer lease is still open.
  std::function<Status(int)> check = [&](int depth) -> Status {
    return store_->Run([&](Connection& connection) -> Status {
      std::string settings;
      for (const char* pragma : {"busy_timeout", "synchronous", "locking_mode", "journal_mode", "foreign_keys"}) {
        TRY(connection.QueryFirst(std::string("PRAGMA ") + pragma, {},
                                  [&](const Row& row) { settings += row.Text(0) + " "; }));
      }
      seen.push_back(settings);
      // With depth 3 the recursion holds three leases at once, so three connections are checked
      // rather than one that is reused.
      if (depth > 1) TRY(check(depth - 1));
      return {};
    });
  };
  ASSERT_TRUE(check(3));
  // The expected values are busy_timeout 5000 ms, synchronous 1 (NORMAL), locking_mode normal,
  // journal_mode delete and foreign keys off.
  EXPECT_EQ(seen, std::vector<std::string>(3, "5000 1 normal delete 0 "));
}

TEST_F(StoreTest, RowWithoutIdGetsTheNextRowIdReadBackIntoTheRecord) {
  // An explicit id of 5 makes the next generated ids predictable: the NULL id below becomes 6 and
  // the record insert becomes 7.
  ASSERT_TRUE(store_->Exec("INSERT INTO devices (id, raw_id) VALUES (5, '10')"));
  ASSERT_TRUE(store_->Exec("INSERT INTO devices (id, raw_id) VALUES (NULL, '11')"));
  EXPECT_EQ(Count("SELECT id FROM devices WHERE raw_id = '11'"), 6);

  Devices device;
  device.raw_id = "12";
  // Non-ASCII text checks that names round-trip through the store as UTF-8, unchanged.
  device.name = "三号桌";
  // Insert writes the new id and both time stamps back into the record it is given.
  ASSERT_TRUE(store_->Run([&](Connection& connection) { return Insert(connection, device); }));
  EXPECT_EQ(device.id, 7);
  EXPECT_FALSE(device.created_at.empty());
  // A fresh row has the same creation stamp and update stamp.
  EXPECT_EQ(device.created_at, device.updated_at);

  Devices stored;
  // Reading through kDevicesColumns and DevicesFromRow checks that the column list and the row
  // mapping agree. linked_id was never set and comes back as 0.
  ASSERT_TRUE(store_->QueryFirst("SELECT " + std::string(kDevicesColumns) + " FROM devices WHERE id = ?", {int64_t{7}},
                                 [&](const Row& row) { stored = DevicesFromRow(row); }));
  EXPECT_EQ(stored.raw_id, "12");
  EXPECT_EQ(stored.name, "三号桌");
  EXPECT_EQ(stored.linked_id, 0);
  EXPECT_EQ(stored.created_at, device.created_at);
}

TEST_F(StoreTest, UniqueColumnsRefuseSecondRowPlainIndexesDoNot) {
  struct Case {
    const char* insert;
    bool second_allowed;
    const char* error;
  };
  // The first four tables hold a unique column and must refuse the repeat with SQLite's exact
  // message. The last two only index raw_id, so a duplicate is accepted.
  const Case cases[] = {
      {"INSERT INTO orders (order_serial, push_status) VALUES ('N-1', 0)", false,
       "UNIQUE constraint failed: orders.order_serial"},
      {"INSERT INTO app_configs (name, data) VALUES ('DriverApp', '')", false, "UNIQUE constraint failed: app_configs.name"},
      {"INSERT INTO platform_dishes (raw_id, origin_id) VALUES (77, 0)", false,
       "UNIQUE constraint failed: platform_dishes.raw_id"},
      {"INSERT INTO origin_dishes (raw_id) VALUES ('D77')", false, "UNIQUE constraint failed: origin_dishes.raw_id"},
      {"INSERT INTO devices (raw_id, linked_id) VALUES ('8', 0)", true, ""},
      {"INSERT INTO linked_devices (raw_id) VALUES ('T8')", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert);
    ASSERT_TRUE(store_->Exec(c.insert));
    ::testing::internal::CaptureStdout();
    // The failing insert prints a statement log line, which is captured so it does not clutter the
    // test output.
    auto second = store_->Exec(c.insert);
    ::testing::internal::GetCapturedStdout();
    // Exec's result is empty on failure, so has_value tells whether the second row went in.
    EXPECT_EQ(second.has_value(), c.second_allowed);
    if (!second) {
      EXPECT_EQ(second.error().text(), c.error);
    }
  }
}

TEST_F(StoreTest, ExecCountsChangedRowsAndQueryCountsResultRows) {
  ASSERT_TRUE(store_->Exec("INSERT INTO orders (order_serial, push_status) VALUES ('a', 0), ('b', 0), ('c', 2)"));
  // Of 'a', 'b' and 'c', only the first two have push_status 0. The update therefore changes 2
  // rows, and 'c' keeps status 2.
  auto changed = store_->Exec("UPDATE orders SET push_status = ? WHERE push_status = ?", {int64_t{1}, int64_t{0}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2);
  std::vector<std::string> serials;
  // Query calls the callback once per row and returns how many rows it delivered.
  auto rows = store_->Query("SELECT order_serial FROM orders WHERE push_status = ? ORDER BY id", {int64_t{1}},
                            [&](const Row& row) { serials.push_back(row.Text(0)); });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 2);
  EXPECT_EQ(serials, (std::vector<std::string>{"a", "b"}));
  // Values are bound, never spliced: a quote in a value is just a character.
  ASSERT_TRUE(store_->Exec("INSERT INTO orders (order_serial) VALUES (?)", {std::string("x'); DROP TABLE orders;--")}));
  // A count of 1 shows that the whole string was stored as one value and that the orders table
  // still exists.
  EXPECT_EQ(Count("SELECT count(*) FROM orders WHERE order_serial = ?", {std::string("x'); DROP TABLE orders;--")}), 1);
}

TEST_F(StoreTest, TransactionCommitsOnSuccessAndRollsBackOnError) {
  // The lambda's error is returned unchanged, and the insert before it is undone.
  auto failed = store_->Transaction([](Connection& connection) -> Status {
    TRY(connection.Exec("INSERT INTO orders (order_serial) VALUES ('t1')"));
    return Fail("第二步失败");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "第二步失败");
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), 0);

  // A failing statement inside rolls back what came before it in the same transaction.
  ::testing::internal::CaptureStdout();
  failed = store_->Transaction([](Connection& connection) -> Status {
    TRY(connection.Exec("INSERT INTO orders (order_serial) VALUES ('t2')"));
    // The repeated serial breaks the unique constraint on the second insert. The first 't2' row is
    // rolled back with it, so the count stays 0.
    TRY(connection.Exec("INSERT INTO orders (order_serial) VALUES ('t2')"));
    return {};
  });
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "UNIQUE constraint failed: orders.order_serial");
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), 0);

  ASSERT_TRUE(store_->Transaction([](Connection& connection) -> Status {
    TRY(connection.Exec("INSERT INTO orders (order_serial) VALUES ('t3')"));
    return {};
  }));
  EXPECT_EQ(Count("SELECT count(*) FROM orders WHERE order_serial = 't3'"), 1);
  // The connection went back to the pool outside any transaction: a later write commits by itself.
  ASSERT_TRUE(store_->Exec("INSERT INTO orders (order_serial) VALUES ('t4')"));
  // A second Store on the same file sees only committed rows. A count of 2 ('t3' and 't4') shows
  // that neither write was left in an open transaction.
  auto reopened = Store::Open(store_->file());
  ASSERT_TRUE(reopened);
  int64_t count = 0;
  ASSERT_TRUE((*reopened)->QueryFirst("SELECT count(*) FROM orders", {}, [&](const Row& row) { count = row.Int(0); }));
  EXPECT_EQ(count, 2);
}

// Successful statements print nothing. A failure or a missing row prints exactly one line with the
// caller's file, the error, the time in ms, the row count and the SQL with its arguments filled
// in.
TEST_F(StoreTest, StatementLogShowsFailuresAndMissingRowsOnly) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(store_->Exec("INSERT INTO orders (order_serial, push_log) VALUES (?, ?)",
                           {std::string("S-1"), std::string("首次")}));
  // A null callback is accepted; the rows are read and dropped.
  ASSERT_TRUE(store_->Query("SELECT id FROM orders", {}, nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ::testing::internal::CaptureStdout();
  auto duplicate = store_->Exec("INSERT INTO orders (order_serial, push_log) VALUES (?, ?)",
                                {std::string("S-1"), std::string("it's")});
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(duplicate);
  // The line starts with the calling source file, not the store's own file.
  EXPECT_TRUE(out.starts_with("models_store_test.cpp:")) << out;
  EXPECT_NE(out.find(" UNIQUE constraint failed: orders.order_serial ["), std::string::npos) << out;
  EXPECT_NE(out.find("ms] [rows:0] INSERT INTO orders (order_serial, push_log) VALUES ('S-1', 'it''s')\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(out.find("\033["), std::string::npos) << "no colour when stdout is not a console";

  ::testing::internal::CaptureStdout();
  // Finding no row for id 42 counts as an error, and integer arguments appear unquoted in the log.
  auto missing = store_->QueryFirst("SELECT id FROM orders WHERE id = ?", {int64_t{42}}, [](const Row&) {});
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().text(), "record not found");
  EXPECT_NE(out.find(" record not found ["), std::string::npos) << out;
  EXPECT_NE(out.find("ms] [rows:0] SELECT id FROM orders WHERE id = 42\n"), std::string::npos) << out;

  // A statement that cannot even be prepared is logged with its arguments filled in.
  ::testing::internal::CaptureStdout();
  // "SELEC" is not valid SQL, so preparing the statement fails, yet the log still shows the
  // argument in place.
  auto broken = store_->Exec("SELEC nothing WHERE x = ?", {std::string("v")});
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(broken);
  EXPECT_NE(out.find("SELEC nothing WHERE x = 'v'"), std::string::npos) << out;
  EXPECT_NE(out.find(broken.error().text()), std::string::npos) << out;
}

// Ten threads each insert six rows and read each one back, 60 rows in all.
TEST_F(StoreTest, ManyThreadsInsertAndReadAtOnce) {
  // More threads than the pool holds, so some wait for a connection. The whole run stays well
  // under the busy time-out, so even a reader that never finds a gap between commits succeeds.
  constexpr int kThreads = 10;
  constexpr int kRowsEach = 6;
  std::atomic<int> failures{0};
  // leased counts the Run callbacks running right now; most_leased keeps the highest value seen.
  std::atomic<int> leased{0};
  std::atomic<int> most_leased{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRowsEach; ++i) {
        Orders order;
        // Serials such as "3-5" for thread 3, row 5 are unique across threads, so the unique
        // constraint on order_serial never trips.
        order.order_serial = std::to_string(t) + "-" + std::to_string(i);
        order.order_data = "{}";
        auto done = store_->Run([&](Connection& connection) -> Status {
          int now = ++leased;
          int seen = most_leased.load();
          // compare_exchange_weak reloads seen when another thread raised the peak first, so the
          // loop ends once the peak is at least now. Spurious failures simply retry.
          while (now > seen && !most_leased.compare_exchange_weak(seen, now)) {
          }
          Status inserted = Insert(connection, order);
          // Lowered before returning, so the count covers only the time spent holding the
          // connection.
          --leased;
          return inserted;
        });
        // An id still at 0 means the insert did not write back its row id.
        if (!done || order.id == 0) ++failures;
        int64_t found = 0;
        // The read-back takes a separate lease, so it checks that another connection sees the
        // committed row.
        auto read = store_->QueryFirst("SELECT count(*) FROM orders WHERE order_serial = ?", {order.order_serial},
                                       [&](const Row& row) { found = row.Int(0); });
        if (!read || found != 1) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The test expects at most 8 connections in use at once, fewer than the 10 threads.
  EXPECT_LE(most_leased.load(), 8);
  EXPECT_EQ(Count("SELECT count(*) FROM orders"), kThreads * kRowsEach);
  // Distinct ids equal to the row count show that no two inserts got the same row id.
  EXPECT_EQ(Count("SELECT count(DISTINCT id) FROM orders"), kThreads * kRowsEach);
}

TEST_F(StoreTest, ConcurrentReadThenWriteTransactionsAllSucceedWithoutLostUpdates) {
  // Each transaction reads a counter and writes it back plus one. After its read it lingers until
  // another transaction has read too (or a while has passed), which is exactly the overlap in which
  // two deferred transactions collide on the lock upgrade and one fails at once with "database is
  // locked". None may fail here, and no increment may be lost.
  ASSERT_TRUE(store_->Exec("INSERT INTO app_configs (name, data) VALUES ('counter', '0')"));
  constexpr int kThreads = 3;
  constexpr int kRounds = 5;
  // Counts the transactions that have read the counter but not yet written it back.
  std::atomic<int> read_and_waiting{0};
  std::atomic<int> failures{0};
  // One slot per thread, so each thread writes only its own string.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto done = store_->Transaction([&](Connection& connection) -> Status {
          int64_t value = 0;
          // The counter is stored as text, so its value is parsed with std::stoll.
          TRY(connection.QueryFirst("SELECT data FROM app_configs WHERE name = 'counter'", {},
                                    [&](const Row& row) { value = std::stoll(row.Text(0)); }));
          ++read_and_waiting;
          auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
          // Waits until at least two transactions (this one and another) have read, or until 100
          // ms pass, so that reads and writes overlap.
          while (read_and_waiting.load() < 2 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          // The result is kept and the counter lowered before TRY, so a failed update does not
          // leave read_and_waiting raised for the other threads.
          auto written =
              connection.Exec("UPDATE app_configs SET data = ? WHERE name = 'counter'", {std::to_string(value + 1)});
          --read_and_waiting;
          TRY(written);
          return {};
        });
        if (!done) {
          ++failures;
          errors[t] = done.error().text();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The message prints all three slots, matching kThreads of 3.
  EXPECT_EQ(failures.load(), 0) << errors[0] << " " << errors[1] << " " << errors[2];
  std::string value;
  ASSERT_TRUE(store_->QueryFirst("SELECT data FROM app_configs WHERE name = 'counter'", {},
                                 [&](const Row& row) { value = row.Text(0); }));
  // 3 threads times 5 rounds means the counter must read 15, one increment per transaction.
  EXPECT_EQ(value, std::to_string(kThreads * kRounds));
}

TEST_F(StoreTest, TwoStoresOnOneFileSeeEachOthersWrites) {
  // A second Store on the same file, with its own connections.
  auto other = Store::Open(store_->file());
  ASSERT_TRUE(other);
  std::atomic<int> failures{0};
  // The writer inserts devices through the second store while this thread inserts linked_devices
  // through the first, so the two stores write at the same time.
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      if (!(*other)->Exec("INSERT INTO devices (raw_id) VALUES (?)", {std::to_string(i)})) ++failures;
    }
  });
  for (int i = 0; i < 20; ++i) {
    if (!store_->Exec("INSERT INTO linked_devices (raw_id) VALUES (?)", {std::to_string(i)})) ++failures;
  }
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  // The first store counts the 20 devices that were written only through the second.
  EXPECT_EQ(Count("SELECT count(*) FROM devices"), 20);
}

}  // namespace
}  // namespace pelora::models
