// The order poll: reading the platform's orders, storing new ones, the hand-over to the POS and
// the scheduler, against a fake platform, fake POSes and the real store file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drives/bssoft/drives_bssoft.h"
#include "drives/caiyin7/drives_caiyin7.h"
#include "fakes/jiacheng_fake.h"
#include "fakes/platform_fake.h"
#include "fakes/tiancai_fake.h"
#include "gateway/platform_gateway.h"
#include "support/test_env.h"

namespace pelora::gateway {
namespace {

using Fake = pelora::testing::PlatformFake;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One stored order, with fields in the column order of the SELECT in Rows(). The status is 0 after
// storing and 2 after a push these tests expect to succeed; WaitAllPushed also counts -1 as
// finished.
struct Row {
  int64_t id = 0;
  std::string serial;
  std::string data;
  int64_t status = 0;
  std::string log;
};

// Builds one order as the platform lists it, always with status 1 and remark "少辣". A null seat or
// dish list leaves that key out of the object, so tests can check how absent keys are stored.
Json PlatformOrder(int64_t id, const std::string& number, Json dishes = nullptr, Json seat = nullptr) {
  Json order = {{"id", id}, {"status", 1}, {"order_number", number}, {"remark", "少辣"}};
  if (!seat.is_null()) order["seat"] = seat;
  if (!dishes.is_null()) order["dishes"] = dishes;
  return order;
}

// The top-level "count" is always 1, and the real quantity sits only in pivot.count. This tells
// which count the gateway reads: Line(101, 3) must come out stored with count 3.
Json Line(int64_t id, int64_t count) {
  return {{"id", id}, {"name", "菜" + std::to_string(id)}, {"count", 1},
          {"pivot", {{"order_id", 1}, {"dish_id", id}, {"price", 100}, {"count", count}}}};
}

// Platform seat 12, which Bind ties to a POS table through the devices row whose raw_id is '12'.
const Json kSeat12 = {{"id", 12}, {"status", 0}, {"table_number", 3}, {"remark", ""}};

// Each test gets a fresh temp directory, a running fake platform and a new store file. current_
// starts without a driver, so orders are stored but not handed over until a test calls Replace.
class OrderPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    auto opened = models::Store::Open(dir_.path() / "database.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = *opened;
  }

  // The interval only goes into the settings. Nothing here starts the poll, so tests drive single
  // runs by calling SyncOrdersData or GetOrdersList themselves.
  std::unique_ptr<PlatformGateway> Make(std::chrono::seconds interval = 10s) {
    GatewaySettings settings;
    settings.base_url = platform_.base_url();
    settings.poll_interval = interval;
    settings.timeouts = {5000ms, 20000ms};
    return std::make_unique<PlatformGateway>(store_, current_, settings);
  }

  // Reads every order in id order, which is insertion order. A failed query is recorded as a
  // non-fatal failure, and whatever rows were collected are returned.
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    auto status = store_->Query("SELECT id, order_serial, order_data, push_status, push_log FROM orders ORDER BY id",
                                {}, [&](const models::Row& row) {
                                  rows.push_back({row.Int(0), row.Text(1), row.Text(2), row.Int(3), row.Text(4)});
                                });
    EXPECT_TRUE(status) << status.error().text();
    return rows;
  }

  // An ASSERT inside a void helper ends only the helper, not the test. A failed statement is still
  // reported as a test failure.
  void Exec(const std::string& sql, const models::Values& args = {}) {
    auto done = store_->Exec(sql, args);
    ASSERT_TRUE(done) << done.error().text();
  }

  // Seat 12 bound to POS table `table`; platform dishes 101 and 102 bound to POS dishes `d1`, `d2`.
  void Bind(const std::string& table, const std::string& d1, const std::string& d2) {
    // linked_devices row 1 carries the POS table id, and devices row '12' (the platform seat id)
    // points to it. Platform dishes 101 and 102 point through origin_id to origin dishes 1 and 2,
    // which hold the POS dish ids.
    Exec("INSERT INTO linked_devices (id, status, raw_id, name) VALUES (1, 0, ?, '一号桌')", {table});
    Exec("INSERT INTO devices (status, raw_id, name, linked_id) VALUES (0, '12', 'A12', 1)");
    Exec("INSERT INTO origin_dishes (id, raw_id, name, stock) VALUES (1, ?, '酸菜鱼', 0), (2, ?, '米饭', 0)", {d1, d2});
    Exec("INSERT INTO platform_dishes (raw_id, name, stock, origin_id) VALUES (101, '鱼', 0, 1), (102, '饭', 0, 2)");
  }

  // Waits until every stored order has left status 0 and 1.
  bool WaitAllPushed(size_t count, std::chrono::seconds limit) {
    // Polls every 50 ms until the limit. It returns true only when the row count equals `count`
    // and every row is finished, so it cannot succeed before all orders have been stored.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto rows = Rows();
      size_t finished = 0;
      for (const auto& row : rows) finished += (row.status == 2 || row.status == -1) ? 1 : 0;
      if (rows.size() == count && finished == count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  pelora::testing::TempDir dir_;
  Fake platform_;
  std::shared_ptr<models::Store> store_;
  std::shared_ptr<drives::CurrentDriver> current_ = std::make_shared<drives::CurrentDriver>();
};

// ---- Reading the orders ---------------------------------------------------------------------

TEST_F(OrderPollTest, OrdersAreKeptWithTheQuantityFromThePivotAndNullsForWhatIsAbsent) {
  // Order 9 is built by hand. It has no status or remark, explicit null dishes and seat, and a
  // device object whose keys are in an order different from the stored one.
  platform_.SetData(Fake::kOrdersPath,
                    Json::array({PlatformOrder(7, "N-7", Json::array({Line(101, 3), Line(102, 1)}), kSeat12),
                                 PlatformOrder(8, "N-8", Json::array()),
                                 {{"id", 9}, {"order_number", "N-9"}, {"dishes", nullptr}, {"seat", nullptr},
                                  {"device", {{"device_id", 4}, {"remark", "pad"}, {"table_number", 2}, {"status", 1}}}}}));
  auto gateway = Make();
  auto orders = gateway->GetOrdersList();
  ASSERT_TRUE(orders) << orders.error().text();
  ASSERT_TRUE(orders->has_value());
  ASSERT_EQ((*orders)->size(), 3u);
  // The expected text fixes the key order id, status, order_number, remark, seat, device, dishes.
  // Each dish line is cut down to id, name and count, and its count comes from pivot (3, not the
  // top-level 1).
  EXPECT_EQ(OrderDataText((**orders)[0]),
            R"({"id":7,"status":1,"order_number":"N-7","remark":"少辣","seat":{"id":12,"status":0,"table_number":3,"remark":""},)"
            R"("device":null,"dishes":[{"id":101,"name":"菜101","count":3},{"id":102,"name":"菜102","count":1}]})");
  // An empty dish array is stored as null, the same as an absent one.
  EXPECT_EQ(OrderDataText((**orders)[1]),
            R"({"id":8,"status":1,"order_number":"N-8","remark":"少辣","seat":null,"device":null,"dishes":null})");
  // Missing status and remark read as 0 and "". The device keeps only device_id, status, remark
  // and table_number, in that order.
  EXPECT_EQ(OrderDataText((**orders)[2]),
            R"({"id":9,"status":0,"order_number":"N-9","remark":"","seat":null,)"
            R"("device":{"device_id":4,"status":1,"remark":"pad","table_number":2},"dishes":null})");
  // One fetch with no query string.
  auto requests = platform_.requests_to(Fake::kOrdersPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/open/orders");
}

// With no orders scripted, the call succeeds but holds no value instead of an empty vector.
TEST_F(OrderPollTest, AnEmptyOrderListIsMissing) {
  auto orders = Make()->GetOrdersList();
  ASSERT_TRUE(orders) << orders.error().text();
  EXPECT_FALSE(orders->has_value());
}

// ---- Storing new orders ---------------------------------------------------------------------

TEST_F(OrderPollTest, NewOrdersAreStoredOnceAndKnownOnesLeftUnchanged) {
  auto gateway = Make();
  platform_.SetData(Fake::kOrdersPath, Json::array({PlatformOrder(1, "A", Json::array({Line(101, 2)}), kSeat12),
                                                    PlatformOrder(2, "B")}));
  ASSERT_TRUE(gateway->SyncOrdersData());
  auto first = Rows();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].serial, "A");
  EXPECT_EQ(first[0].status, 0);
  EXPECT_EQ(first[0].log, "");
  EXPECT_EQ(first[0].data, R"({"id":1,"status":1,"order_number":"A","remark":"少辣","seat":{"id":12,"status":0,"table_number":3,"remark":""},"device":null,"dishes":[{"id":101,"name":"菜101","count":2}]})");
  EXPECT_EQ(first[1].serial, "B");

  // "A" changed on the platform, "C" is new and listed twice: A stays, C is stored once.
  Json changed = PlatformOrder(1, "A", Json::array({Line(102, 5)}));
  // The changed copy of "A" differs in status and dishes, and has no seat.
  changed["status"] = 9;
  Json c1 = PlatformOrder(3, "C");
  Json c2 = PlatformOrder(4, "C", Json::array({Line(101, 1)}));
  // Orders are matched by order number alone. Stored "A" must keep its first data, and of the two
  // "C" entries only the one listed first (id 3) is stored, giving three rows.
  platform_.SetData(Fake::kOrdersPath, Json::array({changed, c1, PlatformOrder(2, "B"), c2}));
  ASSERT_TRUE(gateway->SyncOrdersData());
  auto second = Rows();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].data, first[0].data);
  EXPECT_EQ(second[2].serial, "C");
  EXPECT_EQ(Json::parse(second[2].data)["id"], 3);
}

// Order numbers are compared as exact strings.
TEST_F(OrderPollTest, TheOrderNumberIsComparedExactly) {
  auto gateway = Make();
  platform_.SetData(Fake::kOrdersPath, Json::array({PlatformOrder(1, "A1")}));
  ASSERT_TRUE(gateway->SyncOrdersData());
  // An empty number and numbers differing only in case or by a prefix are different orders.
  platform_.SetData(Fake::kOrdersPath, Json::array({PlatformOrder(2, ""), PlatformOrder(3, "a1"), PlatformOrder(4, "A"),
                                                    PlatformOrder(5, "A1 ")}));
  // A second run over the same list must add nothing. The stored serials follow the list order.
  ASSERT_TRUE(gateway->SyncOrdersData());
  ASSERT_TRUE(gateway->SyncOrdersData());
  std::vector<std::string> serials;
  for (const auto& row : Rows()) serials.push_back(row.serial);
  EXPECT_EQ(serials, (std::vector<std::string>{"A1", "", "a1", "A", "A1 "}));
}

// The trigger aborts only the insert of "BAD". The expectations require that "A", listed before
// it, is not kept either, so a run's inserts stand or fall together. The store's error text is
// passed through.
TEST_F(OrderPollTest, AFailingInsertStoresNoOrderOfThatRun) {
  auto gateway = Make();
  Exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON orders WHEN NEW.order_serial = 'BAD' "
       "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  platform_.SetData(Fake::kOrdersPath, Json::array({PlatformOrder(1, "A"), PlatformOrder(2, "BAD"), PlatformOrder(3, "C")}));
  auto run = gateway->SyncOrdersData();
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().text().find("refused by test"), std::string::npos) << run.error().text();
  EXPECT_TRUE(Rows().empty());

  // Once the trigger is gone, the same list stores all three orders.
  Exec("DROP TRIGGER refuse_bad");
  ASSERT_TRUE(gateway->SyncOrdersData());
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(OrderPollTest, AFailedFetchStoresNothing) {
  auto gateway = Make();
  // A non-200 code, a non-JSON body and a "data" that is an object instead of a list must each
  // fail the run.
  for (std::string body : {R"({"code":500,"message":"down"})", "<html>", R"({"code":200,"data":{"id":1}})"}) {
    SCOPED_TRACE(body);
    platform_.SetReply(Fake::kOrdersPath, {.status = 200, .body = body});
    EXPECT_FALSE(gateway->SyncOrdersData());
  }
  EXPECT_TRUE(Rows().empty());
}

// ---- Hand-over to the POS -------------------------------------------------------------------

TEST_F(OrderPollTest, OrdersWaitWithoutADriverAndAreAllPushedOnceOneIsCurrent) {
  // With no driver, stored orders stay at status 0 and the POS receives nothing. Replacing the
  // driver makes the next run push every pending order, even when the platform lists nothing new.
  pelora::testing::JiachengFake pos;
  ASSERT_TRUE(pos.Start());
  pos.SetSeats({{"T1", "一号桌", "A100"}});
  Bind("T1", "D1", "D2");
  auto gateway = Make();
  platform_.SetData(Fake::kOrdersPath, Json::array({PlatformOrder(1, "A", Json::array({Line(101, 1)}), kSeat12),
                                                    PlatformOrder(2, "B", Json::array({Line(102, 2)}), kSeat12)}));
  ASSERT_TRUE(gateway->SyncOrdersData());
  for (const auto& row : Rows()) EXPECT_EQ(row.status, 0);
  EXPECT_TRUE(pos.requests().empty());

  // The driver is initialised before it becomes current. The requests made while initialising are
  // then cleared, so only pushes are counted below.
  auto driver = drives::bssoft::MakeDriver({"佳成云v1", "bssoft1"},
                                           R"({"server":")" + pos.base_url() +
                                               R"(","tenant_code":"T100","appid":"app-1","secret":"s3cret","pos_id":"P01"})");
  ASSERT_TRUE(driver->InitDrivesApp());
  current_->Replace(driver);
  pos.ClearRequests();
  // Nothing new on the platform: the hand-over still happens.
  ASSERT_TRUE(gateway->SyncOrdersData());
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, 2);
  EXPECT_EQ(rows[1].status, 2);
  std::vector<std::string> items;
  for (const auto& request : pos.requests())
    if (request.path == pelora::testing::JiachengFake::kAddOrderPath)
      items.push_back(Json::parse(request.body)["itemList"][0]["item"]["id"]);
  EXPECT_EQ(items, (std::vector<std::string>{"D1", "D2"}));
}

// The Jiacheng push targets the bill id from the seat entry ("BILL-9"). It sends one item per line
// with ordernums taken from the pivot count. Its remark is "\n【Pelora】" followed by the order
// remark.
TEST_F(OrderPollTest, OneOrderReachesTheJiachengPos) {
  pelora::testing::JiachengFake pos;
  ASSERT_TRUE(pos.Start());
  pos.SetSeats({{"T9", "九号桌", "BILL-9"}});
  Bind("T9", "D1", "D2");
  auto driver = drives::bssoft::MakeDriver({"佳成云v1", "bssoft1"},
                                           R"({"server":")" + pos.base_url() +
                                               R"(","tenant_code":"T100","appid":"app-1","secret":"s3cret","pos_id":"P01"})");
  ASSERT_TRUE(driver->InitDrivesApp());
  current_->Replace(driver);
  pos.ClearRequests();
  platform_.SetData(Fake::kOrdersPath,
                    Json::array({PlatformOrder(1, "A", Json::array({Line(101, 2), Line(102, 3)}), kSeat12)}));
  ASSERT_TRUE(Make()->SyncOrdersData());

  std::vector<Json> bodies;
  for (const auto& request : pos.requests())
    if (request.path == pelora::testing::JiachengFake::kAddOrderPath) bodies.push_back(Json::parse(request.body));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["id"], "BILL-9");
  ASSERT_EQ(bodies[0]["itemList"].size(), 2u);
  EXPECT_EQ(bodies[0]["itemList"][0]["item"]["id"], "D1");
  EXPECT_EQ(bodies[0]["itemList"][0]["ordernums"], 2);
  EXPECT_EQ(bodies[0]["itemList"][1]["item"]["id"], "D2");
  EXPECT_EQ(bodies[0]["itemList"][1]["ordernums"], 3);
  EXPECT_EQ(bodies[0]["itemList"][0]["remark"], "\n【Pelora】少辣");
  EXPECT_EQ(Rows()[0].status, 2);
}

// The account and password match the fake's defaults, so sign-in succeeds. pos_index 0 selects the
// first PosBtns entry. The bill is looked up by the POS table id from Bind ("T9"), and its "id"
// becomes bs_id in the JSON sent in the "params" form field.
TEST_F(OrderPollTest, OneOrderReachesTheTiancaiPos) {
  pelora::testing::TiancaiFake pos;
  ASSERT_TRUE(pos.Start());
  pos.SetPosBtns(Json::array({{{"poscode", "P01"}, {"posid", "pos-A"}, {"ipaddress", "10.0.0.1"}}}));
  pos.SetBill("T9", {{"id", "bs-9"}, {"pointId", "T9-bill"}, {"pointName", "九号桌"}});
  Bind("T9", "d1", "d2");
  auto driver = drives::caiyin7::MakeDriver(
      {"天财商龙v7", "caiyin7"},
      Json{{"server", pos.base_url()}, {"account", "admin"}, {"password", "secret"}, {"pos_index", 0}}.dump());
  ASSERT_TRUE(driver->InitDrivesApp());
  current_->Replace(driver);
  platform_.SetData(Fake::kOrdersPath,
                    Json::array({PlatformOrder(1, "A", Json::array({Line(101, 2), Line(102, 3)}), kSeat12)}));
  ASSERT_TRUE(Make()->SyncOrdersData());

  auto bills = pos.requests_to(pelora::testing::TiancaiFake::kTableBill);
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bills[0].query.find("pointId")->second, "T9");
  auto orders = pos.requests_to(pelora::testing::TiancaiFake::kAddOrder);
  ASSERT_EQ(orders.size(), 1u);
  Json sent = Json::parse(orders[0].form.find("params")->second);
  EXPECT_EQ(sent["bs_id"], "bs-9");
  ASSERT_EQ(sent["items"].size(), 2u);
  EXPECT_EQ(sent["items"][0]["item_id"], "d1");
  EXPECT_EQ(sent["items"][0]["qty"], 2);
  EXPECT_EQ(sent["items"][1]["item_id"], "d2");
  EXPECT_EQ(sent["items"][1]["qty"], 3);
  EXPECT_EQ(sent["ssRemark"], "\n【Pelora】少辣");
  EXPECT_EQ(Rows()[0].status, 2);
}

// ---- Scheduling -----------------------------------------------------------------------------

TEST_F(OrderPollTest, TheSchedulerRunsTheJobRepeatedlyAndStops) {
  // A second Start while running must fail. The test waits up to 30 s for three runs at a 1 s
  // interval. After Stop, a pause longer than one interval must bring no further run.
  PollScheduler scheduler;
  std::atomic<int> runs{0};
  ASSERT_TRUE(scheduler.Start(1s, [&] { ++runs; }));
  EXPECT_FALSE(scheduler.Start(1s, [] {}));
  auto until = std::chrono::steady_clock::now() + 30s;
  while (runs < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_GE(runs.load(), 3);
  scheduler.Stop();
  int after_stop = runs;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(runs.load(), after_stop);
}

// A zero interval cannot be scheduled. The error line goes to stdout, yet a gateway object is
// still returned.
TEST_F(OrderPollTest, AnIntervalBelowOneSecondCannotBeScheduled) {
  ::testing::internal::CaptureStdout();
  auto gateway = StartPlatformGateway(store_, current_, {.base_url = platform_.base_url(), .poll_interval = 0s, .timeouts = {}});
  std::string output = ::testing::internal::GetCapturedStdout();
  // The store's statement log may print lines of its own before it.
  EXPECT_NE(("\n" + output).find("\nAddFunc error : invalid interval 0s"), std::string::npos) << output;
  EXPECT_NE(gateway, nullptr);
}

// Each Jiacheng push is delayed by 1.5 s against a 1 s interval, so several poll runs start while
// earlier pushes are still under way.
TEST_F(OrderPollTest, OverlappingPollRunsWithASlowPosPushEachOrderOnce) {
  pelora::testing::JiachengFake pos;
  ASSERT_TRUE(pos.Start());
  pos.SetSeats({{"T1", "一号桌", "A100"}});
  Bind("T1", "D1", "D2");
  auto driver = drives::bssoft::MakeDriver({"佳成云v1", "bssoft1"},
                                           R"({"server":")" + pos.base_url() +
                                               R"(","tenant_code":"T100","appid":"app-1","secret":"s3cret","pos_id":"P01"})");
  ASSERT_TRUE(driver->InitDrivesApp());
  current_->Replace(driver);
  pos.ClearRequests();
  // Each push takes longer than the poll interval, so runs overlap while they push.
  pos.SetDelay(1500ms, pelora::testing::JiachengFake::kAddOrderPath);
  Json orders = Json::array();
  for (int i = 1; i <= 4; ++i) orders.push_back(PlatformOrder(i, "N" + std::to_string(i), Json::array({Line(101, i)}), kSeat12));
  platform_.SetData(Fake::kOrdersPath, orders);

  auto gateway = StartPlatformGateway(store_, current_, {.base_url = platform_.base_url(), .poll_interval = 1s, .timeouts = {}});
  ASSERT_TRUE(WaitAllPushed(4, 90s));
  // At least three platform fetches prove that runs did overlap during the pushes.
  ASSERT_TRUE(platform_.WaitForRequests(Fake::kOrdersPath, 3, 30s));
  gateway->StopPoll();

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  std::vector<int64_t> counts;
  for (const auto& request : pos.requests())
    if (request.path == pelora::testing::JiachengFake::kAddOrderPath)
      counts.push_back(Json::parse(request.body)["itemList"][0]["ordernums"]);
  // Each order reaches the POS exactly once, in id order, with its own quantity.
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 2, 3, 4}));
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, 2);
    // find equal to rfind means "dishItems" appears at most once in the push log, so no order was
    // logged as pushed twice.
    EXPECT_EQ(row.log.find("dishItems"), row.log.rfind("dishItems")) << "pushed twice: " << row.log;
  }
}

}  // namespace
}  // namespace pelora::gateway
