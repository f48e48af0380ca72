// Order bridge benchmark: poll runs against a large store, and order submission to the fake POSes,
// all on loopback with the real store file in a temporary folder.
//
//   bench_bridge [--stored=N] [--listed=N] [--reps=N] [--pushes=N] [--only=poll,new,tiancai,jiacheng]
//
// Figures go to standard error. The service's own log lines (one or more per pushed order) go to
// standard output: send them to /dev/null, as a service would send them to a file. Prints figures
// only; it asserts nothing about time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "drives/apps/current_driver.h"
#include "drives/apps/order_submission.h"
#include "drives/bssoft/drives_bssoft.h"
#include "drives/caiyin7/drives_caiyin7.h"
#include "fakes/jiacheng_fake.h"
#include "fakes/platform_fake.h"
#include "fakes/tiancai_fake.h"
#include "gateway/open_api.h"
#include "gateway/platform_gateway.h"
#include "support/test_env.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using pelora::testing::PlatformFake;

// Defaults used when a flag is absent; Parse overwrites them, then requires every count to be at
// least 1 and listed not to exceed stored.
struct Options {
  long long stored = 1'000'000;
  int listed = 1000;
  int reps = 7;
  int pushes = 500;
  std::set<std::string> only;
  // An empty set selects all four benchmarks; --only=poll,new gives {"poll", "new"}, and a name no
  // benchmark asks for is simply never matched.
  bool Runs(const std::string& name) const { return only.empty() || only.contains(name); }
};

// Writes the reason to standard error and ends the process with status 1; being noreturn, it can
// close any branch that cannot go on.
[[noreturn]] void Die(const std::string& what) {
  fmt::print(stderr, "bench_bridge: {}\n", what);
  std::exit(1);
}

// Turns a failed Status into an exit whose message is the step label followed by the error's own
// text, e.g. "poll run: <text>".
void Check(const pelora::Status& status, const std::string& what) {
  if (!status) Die(what + ": " + status.error().text());
}

// Fractional milliseconds, so sub-millisecond timings keep their decimals.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Measures one call on the steady clock, which is monotonic, so clock adjustments during a run
// cannot make a timing jump or go negative.
double TimeMs(const std::function<void()>& fn) {
  auto start = Clock::now();
  fn();
  return Ms(Clock::now() - start);
}

// Median and spread of a set of timings.
struct Stats {
  double median = 0, min = 0, max = 0, mean = 0;
};

// Takes the timings by value so sorting leaves the caller's order alone. An empty set returns all
// zeros, which also keeps the mean from dividing by zero. For an even count the median averages
// the two middle values: {1, 3, 4, 10} gives (3 + 4) / 2 = 3.5, min 1, max 10, mean 4.5.
Stats Summarise(std::vector<double> values) {
  Stats s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.min = values.front();
  s.max = values.back();
  for (double v : values) s.mean += v;
  s.mean /= n;
  return s;
}

// One aligned line per measurement; n is the number of timings behind the figures.
void PrintRow(const std::string& label, const std::vector<double>& ms) {
  Stats s = Summarise(ms);
  fmt::print(stderr, "  {:<52} median {:9.2f} ms   min {:9.2f}   max {:9.2f}   (n={})\n", label, s.median, s.min,
             s.max, ms.size());
}

// ---- The store -----------------------------------------------------------------------------------

const char* kSeatText = R"({"id":12,"status":1,"table_number":3,"remark":""})";

// Fills the orders table with `count` pushed orders "bench-<n>" in big transactions (as
// bench_seed_orders does), after the store has created its schema.
void Seed(const std::filesystem::path& file, long long count) {
  // Writes through its own SQLite connection rather than the Store, so the orders table must
  // already exist; main opens the Store on this file first.
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
  // Skips syncing to disk on commit, trading durability on a crash for seeding speed on a
  // throwaway file.
  db.exec("PRAGMA synchronous=OFF");
  // Push status 2 is fixed in the statement; only serial, order text and push log are bound per
  // row.
  SQLite::Statement insert(db, "INSERT INTO orders(order_serial, order_data, push_status, push_log) VALUES(?,?,2,?)");
  db.exec("BEGIN");
  for (long long n = 1; n <= count; ++n) {
    std::string serial = fmt::format("bench-{}", n);
    insert.bind(1, serial);
    // Doubled braces are literal braces in fmt; the seat is spliced in from kSeatText, the same
    // seat object PlatformOrder lists.
    insert.bind(2, fmt::format(R"({{"id":{},"status":1,"order_number":"{}","remark":"","seat":{},"device":null,)"
                               R"("dishes":[{{"id":101,"name":"鱼","count":2}},{{"id":102,"name":"饭","count":1}}]}})",
                               n, serial, kSeatText));
    insert.bind(3, std::string("\n\n【处理订单设备信息】") + kSeatText + " to 一号桌 T1");
    insert.exec();
    // Clears the finished step so the same prepared statement can be rebound for the next row.
    insert.reset();
    // Commits every 200,000 rows to keep each transaction bounded. With the default 1,000,000
    // there are five commits in the loop; the last opens an empty transaction that the final
    // COMMIT closes.
    if (n % 200'000 == 0) {
      db.exec("COMMIT");
      db.exec("BEGIN");
    }
  }
  db.exec("COMMIT");
}

// COALESCE makes an empty table read as 0 instead of NULL. Benchmarks read this before and after a
// run and take the difference as the number of orders that run stored.
int64_t MaxOrderId(pelora::models::Store& store) {
  int64_t id = 0;
  Check(store.QueryFirst("SELECT COALESCE(MAX(id), 0) FROM orders", {},
                         [&](const pelora::models::Row& row) { id = row.Int(0); }),
        "max id");
  return id;
}

// Reads LastInsertId inside the same Run callback, on the connection that executed the statement,
// and dies with the SQL text as label if the insert fails.
int64_t InsertRow(pelora::models::Store& store, const std::string& sql, const pelora::models::Values& args) {
  int64_t id = 0;
  Check(store.Run([&](pelora::models::Connection& c) -> pelora::Status {
          TRY(c.Exec(sql, args));
          id = c.LastInsertId();
          return {};
        }),
        sql);
  return id;
}

// Seat 12 mirrored and bound to POS table "T1"; platform dishes 101..103 bound to POS dishes D1..D3.
void BindSeatAndDishes(pelora::models::Store& store) {
  // The POS table goes in first because its id becomes the linked_id of the platform seat with raw
  // id '12'.
  int64_t table = InsertRow(store, "INSERT INTO linked_devices (status, raw_id, name) VALUES (0, 'T1', '一号桌')", {});
  InsertRow(store, "INSERT INTO devices (status, raw_id, name, linked_id) VALUES (0, '12', 'A12', ?)", {table});
  const char* names[] = {"酸菜鱼", "米饭", "例汤"};
  // Each pass adds POS dish D(i+1) and the platform dish 101+i pointing at it: i = 1 links D2 to
  // platform dish 102.
  for (int i = 0; i < 3; ++i) {
    int64_t origin = InsertRow(store, "INSERT INTO origin_dishes (raw_id, name, stock) VALUES (?, ?, 0)",
                               {fmt::format("D{}", i + 1), std::string(names[i])});
    InsertRow(store, "INSERT INTO platform_dishes (raw_id, name, stock, origin_id) VALUES (?, ?, 0, ?)",
              {int64_t{101 + i}, std::string(names[i]), origin});
  }
}

// `count` orders of three lines at status 1 (claimed), as a push run leaves them for SubmitOrder.
std::vector<int64_t> AddWaitingOrders(pelora::models::Store& store, int count, const std::string& tag) {
  // Inserts the whole batch in one transaction; ids come back in insertion order, so front() and
  // back() bound the batch for CountDone.
  std::vector<int64_t> ids;
  Check(store.Transaction([&](pelora::models::Connection& c) -> pelora::Status {
          for (int i = 0; i < count; ++i) {
            std::string serial = fmt::format("{}-{}", tag, i);
            // The order text names seat 12 and platform dishes 101..103, the seat and dishes
            // BindSeatAndDishes mapped.
            std::string data = fmt::format(
                R"({{"id":{},"status":1,"order_number":"{}","remark":"少辣","seat":{},"device":null,)"
                R"("dishes":[{{"id":101,"name":"酸菜鱼","count":2}},{{"id":102,"name":"米饭","count":3}},)"
                R"({{"id":103,"name":"例汤","count":1}}]}})",
                i, serial, kSeatText);
            TRY(c.Exec("INSERT INTO orders (order_serial, order_data, push_status, push_log) VALUES (?, ?, 1, '')",
                       {serial, data}));
            ids.push_back(c.LastInsertId());
          }
          return {};
        }),
        "waiting orders");
  return ids;
}

// Counts rows of the batch that reached push status 2. The id range relies on the batch having
// been inserted consecutively in one transaction, and ids must not be empty; Parse keeps pushes at
// least 1.
int64_t CountDone(pelora::models::Store& store, const std::vector<int64_t>& ids) {
  int64_t done = 0;
  Check(store.QueryFirst("SELECT COUNT(*) FROM orders WHERE push_status = 2 AND id BETWEEN ? AND ?",
                         {ids.front(), ids.back()}, [&](const pelora::models::Row& row) { done = row.Int(0); }),
        "count done");
  return done;
}

// ---- The platform's order list ---------------------------------------------------------------------

Json PlatformLine(int64_t id, int64_t count) {
  // One dish line in the platform's shape: a name built from the id, a price of 1800, and the line
  // count inside "pivot".
  return {{"id", id},
          {"name", fmt::format("菜{}", id)},
          {"count", 1},
          {"pivot", {{"order_id", 1}, {"dish_id", id}, {"price", 1800}, {"count", count}}}};
}

// A listed order at status 1 with the given number, the seat from kSeatText, and lines for dishes
// 101 and 102.
Json PlatformOrder(int64_t id, const std::string& number) {
  return {{"id", id},
          {"status", 1},
          {"order_number", number},
          {"remark", ""},
          {"seat", Json::parse(kSeatText)},
          {"dishes", Json::array({PlatformLine(101, 2), PlatformLine(102, 1)})}};
}

// `listed` orders spread evenly over the stored serials bench-1 .. bench-<stored>.
Json KnownOrders(long long stored, int listed) {
  Json list = Json::array();
  // Spreads picks across the seeded range: stored 1,000,000 and listed 1000 give step 1000 and
  // numbers 1, 1001, ..., 999001. Because Parse keeps listed at most stored, i * step stays below
  // stored, so the modulo never wraps and every number is distinct and was seeded.
  long long step = std::max<long long>(1, stored / listed);
  for (int i = 0; i < listed; ++i) {
    long long n = 1 + (i * step) % stored;
    list.push_back(PlatformOrder(n, fmt::format("bench-{}", n)));
  }
  return list;
}

// Order numbers carry the rep, so each rep's list is unknown to the store even though platform ids
// 1..listed repeat.
Json NewOrders(int listed, int rep) {
  Json list = Json::array();
  for (int i = 0; i < listed; ++i) list.push_back(PlatformOrder(i + 1, fmt::format("new-{}-{}", rep, i)));
  return list;
}

std::unique_ptr<pelora::gateway::PlatformGateway> MakeGateway(const PlatformFake& platform,
                                                              std::shared_ptr<pelora::models::Store> store,
                                                              std::shared_ptr<pelora::drives::CurrentDriver> current) {
  // Points the gateway at the fake platform and gives it the same store and driver holder the
  // benchmark inspects.
  pelora::gateway::GatewaySettings settings;
  settings.base_url = platform.base_url();
  settings.timeouts = {5000ms, 30000ms};
  return std::make_unique<pelora::gateway::PlatformGateway>(std::move(store), std::move(current), settings);
}

// What the poll does in the store for each listed order, done here on its own: the order text is
// encoded, then looked up by number, inside one transaction.
void LookupReplica(pelora::models::Store& store, const std::vector<pelora::gateway::OrderInfo>& orders,
                   bool encode) {
  // Results are discarded; the timed cost is one statement per order inside a single transaction,
  // plus encoding when encode is set.
  Check(store.Transaction([&](pelora::models::Connection& c) -> pelora::Status {
          for (const auto& order : orders) {
            if (encode) (void)pelora::gateway::OrderDataText(order);
            TRY(c.Query("SELECT id FROM orders WHERE order_serial = ? LIMIT 1", {order.order_number},
                        [](const pelora::models::Row&) {}));
          }
          return {};
        }),
        "lookup replica");
}

// Per rep it times the whole poll run, the list fetch with decoding, a raw GET of the same path,
// decoding a saved body, and both lookup replicas. Every listed number was seeded, so each order
// is known to the store.
void BenchKnownOrders(const Options& options, PlatformFake& platform, std::shared_ptr<pelora::models::Store> store) {
  fmt::print(stderr, "\n[1] poll run, {} listed orders all known, store of {} orders\n", options.listed,
             MaxOrderId(*store));
  platform.SetData(PlatformFake::kOrdersPath, KnownOrders(options.stored, options.listed));
  auto current = std::make_shared<pelora::drives::CurrentDriver>();  // none: nothing is pushed
  auto gateway = MakeGateway(platform, store, current);
  pelora::HttpClient raw(platform.base_url(), {5000ms, 30000ms});

  // Fetched once, outside the timing: the decoded orders feed the lookup replicas, and the raw
  // body feeds the decode timing.
  auto listed = gateway->GetOrdersList();
  // A failed call and an empty result both end the run.
  if (!listed || !*listed) Die("the order list could not be read");
  const auto& orders = **listed;
  auto body = raw.Get(PlatformFake::kOrdersPath);
  if (!body) Die(body.error().text());
  // Any order these runs stored would raise the maximum id; the report expects no change.
  int64_t before = MaxOrderId(*store);
  // An untimed first run, so one-time costs stay out of the figures.
  Check(gateway->SyncOrdersData(), "warm-up run");

  std::vector<double> sync, list, http, decode, lookups, lookups_encode;
  for (int rep = 0; rep < options.reps; ++rep) {
    // The whole run is timed first and its parts separately afterwards, so no part is nested
    // inside the run's timing.
    sync.push_back(TimeMs([&] { Check(gateway->SyncOrdersData(), "poll run"); }));
    list.push_back(TimeMs([&] {
      if (!gateway->GetOrdersList()) Die("order list");
    }));
    http.push_back(TimeMs([&] {
      if (!raw.Get(PlatformFake::kOrdersPath)) Die("raw GET");
    }));
    // Only CheckOpenReply and DecodeDataList on the body saved before the loop, so no network time
    // is included.
    decode.push_back(TimeMs([&] {
      auto reply = pelora::gateway::CheckOpenReply(*body);
      if (!reply || !pelora::gateway::DecodeDataList<pelora::gateway::OrderInfoObj>(*reply)) Die("decode");
    }));
    lookups.push_back(TimeMs([&] { LookupReplica(*store, orders, false); }));
    lookups_encode.push_back(TimeMs([&] { LookupReplica(*store, orders, true); }));
  }
  int64_t after = MaxOrderId(*store);
  platform.ClearRequests();

  fmt::print(stderr, "  reply body {} KB; orders stored by these runs: {} (expected 0)\n", body->body.size() / 1024,
             after - before);
  PrintRow("SyncOrdersData (whole poll run)", sync);
  PrintRow("GetOrdersList (fetch + decode)", list);
  PrintRow("  raw GET of the list (HttpClient, fake's encoding)", http);
  PrintRow("  decode of the reply body alone", decode);
  PrintRow("store: 1 transaction of lookups by number", lookups);
  PrintRow("store: the same with each order text encoded first", lookups_encode);
  // The store's share comes from medians: a 40 ms run with a 25 ms list fetch and 1000 listed
  // orders gives 15.00 ms and 15.0 us per order.
  Stats s = Summarise(sync), l = Summarise(list);
  fmt::print(stderr, "  store part of the run (SyncOrdersData - GetOrdersList medians): {:.2f} ms, {:.1f} us/order\n",
             s.median - l.median, 1000 * (s.median - l.median) / options.listed);
}

void BenchNewOrders(const Options& options, PlatformFake& platform, std::shared_ptr<pelora::models::Store> store) {
  fmt::print(stderr, "\n[2] poll run, {} listed orders all new (fresh numbers each run), no current driver\n",
             options.listed);
  auto current = std::make_shared<pelora::drives::CurrentDriver>();
  auto gateway = MakeGateway(platform, store, current);

  std::vector<double> sync, list;
  int64_t stored = 0;
  // rep -1 is a warm-up that is checked but not recorded.
  for (int rep = -1; rep < options.reps; ++rep) {  // rep -1 warms up
    // The warm-up uses rep -1 + 1000 = 999 in its numbers; timed reps use 0, 1, and so on.
    platform.SetData(PlatformFake::kOrdersPath, NewOrders(options.listed, rep + 1000 * (rep < 0)));
    // The list fetch is timed on its own, so its median can be subtracted from the run's.
    double l = TimeMs([&] {
      if (!gateway->GetOrdersList()) Die("order list");
    });
    int64_t before = MaxOrderId(*store);
    double s = TimeMs([&] { Check(gateway->SyncOrdersData(), "poll run"); });
    int64_t added = MaxOrderId(*store) - before;
    // Every run, the warm-up included, must store exactly one row per listed order, or the
    // benchmark dies.
    if (added != options.listed) Die(fmt::format("a run stored {} of {} new orders", added, options.listed));
    if (rep < 0) continue;
    stored += added;
    list.push_back(l);
    sync.push_back(s);
  }
  platform.ClearRequests();
  fmt::print(stderr, "  orders stored by the timed runs: {} (expected {})\n", stored,
             int64_t{options.listed} * options.reps);
  PrintRow("SyncOrdersData (whole poll run)", sync);
  PrintRow("GetOrdersList (fetch + decode)", list);
  // The same estimate as for known orders, but here the store part also inserts every order.
  Stats s = Summarise(sync), l = Summarise(list);
  fmt::print(stderr, "  store part (lookup + insert, one commit): {:.2f} ms, {:.1f} us/order\n", s.median - l.median,
             1000 * (s.median - l.median) / options.listed);
}

// ---- Submission to the POS -------------------------------------------------------------------------

// Per-order timings of the three ways to the POS, and the bridge's overhead.
struct PushFigures {
  // One timing per order for each way to the POS and for each replica of the bridge's store work.
  std::vector<double> bridge, driver, raw, store_reads, store_outcome;
};

void PrintPush(const std::string& pos, const PushFigures& f, int64_t done, size_t pushes) {
  // Orders per second from the summed timings: 500 timings adding up to 2000 ms give 500 / 2 =
  // 250/s.
  auto rate = [](const std::vector<double>& ms) {
    double total = 0;
    for (double v : ms) total += v;
    return ms.size() / (total / 1000);
  };
  fmt::print(stderr, "  orders done by SubmitOrder: {} of {}\n", done, pushes);
  PrintRow("SubmitOrder per order (whole bridge)", f.bridge);
  PrintRow("driver PushOrder per order (same lines)", f.driver);
  PrintRow("raw POS calls per order (HttpClient)", f.raw);
  PrintRow("store part on its own: order, seat and dish reads", f.store_reads);
  PrintRow("store part on its own: outcome transaction (commit)", f.store_outcome);
  // Overheads use means, which agree with the rates above, rather than medians: a bridge mean of 6
  // ms over a driver mean of 4 ms prints 1.50x (+2.00 ms).
  double b = Summarise(f.bridge).mean, d = Summarise(f.driver).mean, r = Summarise(f.raw).mean;
  fmt::print(stderr, "  {}: {:.0f} orders/s through SubmitOrder, {:.0f}/s driver alone, {:.0f}/s raw calls\n", pos,
             rate(f.bridge), rate(f.driver), rate(f.raw));
  fmt::print(stderr, "  overhead per order: bridge/driver {:.2f}x (+{:.2f} ms), driver/raw {:.2f}x, bridge/raw {:.2f}x\n",
             b / d, b - d, d / r, b / r);
}

// What SubmitOrder does in the store for one order, on its own: the order read, the seat and three
// dish lookups...
void StoreReadsReplica(pelora::models::Store& store, int64_t order_id) {
  // Rows are not read; only the statements' cost counts. Seat raw id "12" and dishes 101..103 are
  // the rows BindSeatAndDishes added.
  auto ignore = [](const pelora::models::Row&) {};
  Check(store.QueryFirst("SELECT order_data FROM orders WHERE id = ?", {order_id}, ignore), "read");
  Check(store.QueryFirst("SELECT l.id, l.name, l.raw_id FROM devices d LEFT JOIN linked_devices l ON l.id = "
                         "d.linked_id WHERE d.raw_id = ? ORDER BY d.id LIMIT 1",
                         {std::string("12")}, ignore),
        "seat");
  for (int64_t dish : {101, 102, 103})
    if (!store.Query("SELECT o.id, o.raw_id, o.name FROM platform_dishes p LEFT JOIN origin_dishes o ON o.id = "
                     "p.origin_id WHERE p.raw_id = ? ORDER BY p.id LIMIT 1",
                     {dish}, ignore))
      Die("dish");
}

// ...and the outcome written in one transaction.
void StoreOutcomeReplica(pelora::models::Store& store, int64_t order_id, const std::string& log) {
  Check(store.Transaction([&](pelora::models::Connection& c) -> pelora::Status {
          // Appends to the existing log rather than replacing it, with COALESCE turning a NULL log
          // into '' first, and sets push status 2.
          TRY(c.Exec("UPDATE orders SET push_log = COALESCE(push_log, '') || ?, push_status = ? WHERE id = ?",
                     {log, int64_t{2}, order_id}));
          return {};
        }),
        "outcome");
}

// POS-side lines D1..D3 with counts 2, 3 and 1: the dishes and counts each waiting order carries,
// as mapped by BindSeatAndDishes.
const std::vector<pelora::drives::DishesData> kPosLines = {
    {.id = "D1", .name = "酸菜鱼", .count = 2}, {.id = "D2", .name = "米饭", .count = 3}, {.id = "D3", .name = "例汤", .count = 1}};
const std::string kNote = "\n【Pelora】少辣";

// Runs the three ways `pushes` times each (after a few warm-up pushes) and collects their timings.
PushFigures MeasurePushes(const Options& options, pelora::models::Store& store, pelora::drives::CurrentDriver& current,
                          const std::string& tag, const std::function<void()>& raw_calls, int64_t& done) {
  PushFigures f;
  // Ten untimed submissions first, so connection setup and first-call costs fall outside the
  // figures.
  auto warm = AddWaitingOrders(store, 10, tag + "-warm");
  for (int64_t id : warm) pelora::drives::SubmitOrder(store, current, id);
  auto ids = AddWaitingOrders(store, options.pushes, tag);
  // Each waiting order is submitted once and timed alone; the outcome is read from the store
  // afterwards through CountDone.
  for (int64_t id : ids) f.bridge.push_back(TimeMs([&] { pelora::drives::SubmitOrder(store, current, id); }));
  done = CountDone(store, ids);
  // The driver the caller installed with Replace; it is pushed directly with kPosLines for the
  // driver-only figure.
  auto driver = current.Get();
  for (int i = 0; i < options.pushes; ++i)
    f.driver.push_back(TimeMs([&] {
      if (driver->PushOrder("T1", kPosLines, kNote).error) Die("driver push");
    }));
  // raw_calls is the caller's lambda, which replays the POS requests over a bare HttpClient.
  for (int i = 0; i < options.pushes; ++i) f.raw.push_back(TimeMs(raw_calls));
  // The replica appends as much push log as the bridge did.
  size_t log_bytes = 0;
  // LENGTH on the BLOB cast counts bytes, not characters, so multi-byte log text is measured in
  // bytes. Only the first order's log is measured, and it stands for all of them.
  Check(store.QueryFirst("SELECT LENGTH(CAST(push_log AS BLOB)) FROM orders WHERE id = ?", {ids.front()},
                         [&](const pelora::models::Row& row) { log_bytes = row.Int(0); }),
        "log length");
  fmt::print(stderr, "  push log written per order: {} bytes\n", log_bytes);
  // Filler of the same size, so the outcome replica appends as much as SubmitOrder did.
  const std::string log(log_bytes, 'x');
  // The replicas run on the already submitted orders; the outcome replica appends to their logs
  // again and sets status 2 again.
  for (int64_t id : ids) {
    f.store_reads.push_back(TimeMs([&] { StoreReadsReplica(store, id); }));
    f.store_outcome.push_back(TimeMs([&] { StoreOutcomeReplica(store, id, log); }));
  }
  return f;
}

void BenchTiancai(const Options& options, std::shared_ptr<pelora::models::Store> store) {
  using Fake = pelora::testing::TiancaiFake;
  fmt::print(stderr, "\n[3] SubmitOrder to the fake Tiancai POS (caiyin7), {} orders of 3 lines\n", options.pushes);
  Fake pos;
  if (!pos.Start()) Die("Tiancai fake did not start");
  // The fake gets a button list and a bill for table T1 before the driver is made.
  pos.SetPosBtns(Json::array({{{"poscode", "P01"}, {"posid", "pos-A"}, {"ipaddress", "10.0.0.1"}}}));
  pos.SetBill("T1", {{"id", "bs-1"}, {"pointId", "T1-bill"}, {"pointName", "一号桌"}});
  auto driver = pelora::drives::caiyin7::MakeDriver(
      {"天财商龙v7", "caiyin7"},
      Json{{"server", pos.base_url()}, {"account", "admin"}, {"password", "secret"}, {"pos_index", 0}}.dump(),
      {5000ms, 30000ms});
  // Preparation must succeed before any push; the driver then goes into a local holder that
  // MeasurePushes reads.
  Check(driver->InitDrivesApp(), "caiyin7 preparation");
  pelora::drives::CurrentDriver current;
  current.Replace(driver);

  // The raw calls send the very order text the driver sent.
  if (driver->PushOrder("T1", kPosLines, kNote).error) Die("driver push");
  auto sent = pos.requests_to(Fake::kAddOrder);
  // Uses the last add-order request the fake saw, which must carry a params form field.
  if (sent.empty() || !sent.back().form.contains("params")) Die("no order text seen");
  std::string params = sent.back().form.find("params")->second;
  pelora::HttpClient raw(pos.base_url(), {5000ms, 30000ms});
  // Signs in once; HttpClient keeps cookies across requests, so the session carries over to every
  // raw call.
  if (!raw.PostForm(Fake::kSignIn, {{"userName", "admin"}, {"passWord", "secret"}})) Die("raw sign-in");
  // Three requests per order: the bill of table T1, an order token, then the add-order form with
  // the recorded params.
  auto raw_calls = [&] {
    if (!raw.Get(std::string(Fake::kTableBill) + "?pointId=T1") || !raw.Get(Fake::kOrderToken) ||
        !raw.PostForm(Fake::kAddOrder, {{"params", params}}))
      Die("raw call");
  };
  // Drops what the fake recorded during setup before measuring.
  pos.ClearRequests();

  int64_t done = 0;
  PushFigures f = MeasurePushes(options, *store, current, "tiancai", raw_calls, done);
  PrintPush("Tiancai", f, done, options.pushes);
  pos.Stop();
}

void BenchJiacheng(const Options& options, std::shared_ptr<pelora::models::Store> store) {
  using Fake = pelora::testing::JiachengFake;
  fmt::print(stderr, "\n[4] SubmitOrder to the fake Jiacheng POS (bssoft1), {} orders of 3 lines\n", options.pushes);
  Fake pos;
  if (!pos.Start()) Die("Jiacheng fake did not start");
  // T1 is the only seat the fake knows.
  pos.SetSeats({{"T1", "一号桌", "A100"}});
  auto driver = pelora::drives::bssoft::MakeDriver(
      {"佳成云v1", "bssoft1"},
      Json{{"server", pos.base_url()}, {"tenant_code", "T100"}, {"appid", "app-1"}, {"secret", "s3cret"},
           {"pos_id", "P01"}}
          .dump());
  Check(driver->InitDrivesApp(), "bssoft1 preparation");
  pelora::drives::CurrentDriver current;
  current.Replace(driver);

  // An untimed push; the loop keeps the body of the last request to the add-order path.
  if (driver->PushOrder("T1", kPosLines, kNote).error) Die("driver push");
  std::string body;
  for (const auto& request : pos.requests())
    if (request.path == Fake::kAddOrderPath) body = request.body;
  if (body.empty()) Die("no order body seen");
  pelora::HttpClient raw(pos.base_url(), {5000ms, 30000ms});
  // A tenant lookup, then an access token, both with the credentials given in the driver's
  // settings.
  auto tenant = raw.PostJson(Fake::kTenantPath, R"({"tenantcode":"T100"})");
  auto token_reply = raw.PostJson(Fake::kTokenPath, R"({"appid":"app-1","secret":"s3cret","sobid":"SOB-7"})");
  if (!tenant || !token_reply) Die("raw token");
  // value() yields an empty token if returnObj has no access_token.
  std::string token = Json::parse(token_reply->body)["returnObj"].value("access_token", "");
  // Two requests per order, each with the token in the query string: the seat records for T1, then
  // the recorded add-order body.
  auto raw_calls = [&] {
    if (!raw.PostForm(Fake::kSeatRecordsPath, {{"ids", "T1"}}, {{"access_token", token}}) ||
        !raw.PostJson(Fake::kAddOrderPath, body, {{"access_token", token}}))
      Die("raw call");
  };
  pos.ClearRequests();

  int64_t done = 0;
  PushFigures f = MeasurePushes(options, *store, current, "jiacheng", raw_calls, done);
  PrintPush("Jiacheng", f, done, options.pushes);
  pos.Stop();
}

// Accepts only --name=value forms; anything else prints the usage and exits.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const std::string& name) -> const char* {
      // rfind at position 0 is a prefix test; on a match it returns the text after '=', so
      // "--reps=9" yields "9". Requiring the '=' keeps "--stored" from matching "--storedX=1".
      return arg.rfind(name + "=", 0) == 0 ? arg.c_str() + name.size() + 1 : nullptr;
    };
    // atoll and atoi give 0 for text that is not a number, which the check after the loop rejects.
    if (auto v = value("--stored")) o.stored = std::atoll(v);
    else if (auto v = value("--listed")) o.listed = std::atoi(v);
    else if (auto v = value("--reps")) o.reps = std::atoi(v);
    else if (auto v = value("--pushes")) o.pushes = std::atoi(v);
    else if (auto v = value("--only")) {
      std::string list = v;
      // Splits on commas: "poll,new" yields "poll" and "new". The <= bound keeps the last name, so
      // "--only=" inserts one empty name; the set is then non-empty but matches nothing, and no
      // benchmark runs.
      for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        o.only.insert(list.substr(at, end - at));
        at = end + 1;
      }
    } else {
      Die("usage: bench_bridge [--stored=N] [--listed=N] [--reps=N] [--pushes=N] [--only=poll,new,tiancai,jiacheng]");
    }
  }
  // The benchmarks rely on these: timing sets are never empty, and KnownOrders needs listed at
  // most stored.
  if (o.stored < 1 || o.listed < 1 || o.reps < 1 || o.pushes < 1) Die("counts must be at least 1");
  if (o.listed > o.stored) Die("--listed must not exceed --stored");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = Parse(argc, argv);
  pelora::testing::TempDir dir;
  auto file = dir.path() / "database.db";
  // Opening creates the schema that Seed then writes into over its own connection.
  auto opened = pelora::models::Store::Open(file);
  if (!opened) Die(opened.error().text());
  std::shared_ptr<pelora::models::Store> store = *opened;

  // Only the poll benchmarks need the seeded orders.
  if (options.Runs("poll") || options.Runs("new")) {
    double seconds = TimeMs([&] { Seed(file, options.stored); }) / 1000;
    fmt::print(stderr, "seeded {} orders in {:.1f} s ({})\n", options.stored, seconds, file.string());
  }
  // Always done, because the push benchmarks need the seat and dish mappings.
  BindSeatAndDishes(*store);

  // Started for every selection, even when only the POS benchmarks run.
  PlatformFake platform;
  if (!platform.Start()) Die("platform fake did not start");
  if (options.Runs("poll")) BenchKnownOrders(options, platform, store);
  if (options.Runs("new")) BenchNewOrders(options, platform, store);
  if (options.Runs("tiancai")) BenchTiancai(options, store);
  if (options.Runs("jiacheng")) BenchJiacheng(options, store);
  platform.Stop();
  return 0;
}
