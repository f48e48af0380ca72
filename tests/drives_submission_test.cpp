// Submission of stored orders to the POS, with the real Jiacheng Cloud v1 driver against its fake
// POS and the real store file in a temporary folder.
#include "drives/apps/order_submission.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drives/bssoft/drives_bssoft.h"
#include "fakes/jiacheng_fake.h"
#include "support/test_env.h"

namespace pelora::drives {
namespace {

using Fake = pelora::testing::JiachengFake;
using Json = nlohmann::json;

// Passed to bssoft::MakeDriver in SetUp. The package matches the bssoft1 name used by the
// registry.
const DriverInfo kInfo{"佳成云v1", "bssoft1"};

std::string ConfigFor(const std::string& server) {
  // ordered_json keeps the keys in insertion order, so the dumped config text is stable.
  nlohmann::ordered_json config = {
      {"server", server}, {"tenant_code", "T100"}, {"appid", "app-1"}, {"secret", "s3cret"}, {"pos_id", "P01"}};
  return config.dump();
}

// The push_status and push_log columns of one orders row.
struct StoredOrder {
  int64_t status = 0;
  std::string log;
};

// The items list the driver sends (and logs) for these POS lines and note.
std::string ItemsText(const std::vector<std::pair<std::string, int64_t>>& lines, const std::string& note) {
  // Builds the item list in the shape the driver sends, with keys kept in insertion order. Its
  // dump can then be compared byte for byte with the logged text. Every line carries the same note
  // as its remark.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& [id, count] : lines) {
    items.push_back(nlohmann::ordered_json{
        {"item", {{"id", id}}}, {"detailtype", "0"}, {"ordernums", count}, {"standard", nullptr}, {"remark", note}});
  }
  return items.dump();
}

class SubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The POS server maps table T1 to area A100 and T2 to A200. The driver is initialised against
    // it, then the request list is cleared so tests see only requests from submitting orders.
    ASSERT_TRUE(pos_.Start());
    pos_.SetSeats({{"T1", "一号桌", "A100"}, {"T2", "二号桌", "A200"}});
    auto opened = models::Store::Open(dir_.path() / "database.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = *opened;
    auto driver = bssoft::MakeDriver(kInfo, ConfigFor(pos_.base_url()));
    ASSERT_TRUE(driver->InitDrivesApp());
    current_.Replace(driver);
    pos_.ClearRequests();

    // Seat 12 is bound to POS table T1; seat 13 is mirrored but not bound.
    int64_t table = Insert("INSERT INTO linked_devices (status, raw_id, name) VALUES (0, 'T1', '一号桌')", {});
    // Device 12 links to the linked_devices row for T1. Device 13 has linked_id 0, which the tests
    // treat as not bound.
    Insert("INSERT INTO devices (status, raw_id, name, linked_id) VALUES (0, '12', 'A12', ?)", {table});
    Insert("INSERT INTO devices (status, raw_id, name, linked_id) VALUES (0, '13', 'A13', 0)", {});
    // Platform dishes 101, 102 bound to POS dishes D1, D2; 103 unbound; 104 bound to a dish without id.
    int64_t d1 = Insert("INSERT INTO origin_dishes (raw_id, name, stock) VALUES ('D1', '酸菜鱼', 0)", {});
    int64_t d2 = Insert("INSERT INTO origin_dishes (raw_id, name, stock) VALUES ('D2', '米饭', 0)", {});
    // An origin dish with an empty raw_id: a platform dish bound to it still cannot be sent.
    int64_t blank = Insert("INSERT INTO origin_dishes (raw_id, name, stock) VALUES ('', '无编号', 0)", {});
    Insert("INSERT INTO platform_dishes (raw_id, name, stock, origin_id) VALUES (101, '鱼', 0, ?)", {d1});
    Insert("INSERT INTO platform_dishes (raw_id, name, stock, origin_id) VALUES (102, '饭', 0, ?)", {d2});
    Insert("INSERT INTO platform_dishes (raw_id, name, stock, origin_id) VALUES (103, '汤', 0, 0)", {});
    Insert("INSERT INTO platform_dishes (raw_id, name, stock, origin_id) VALUES (104, '茶', 0, ?)", {blank});
  }

  int64_t Insert(const std::string& sql, const models::Values& args) {
    // Runs one statement and returns its row id. If the statement fails, it returns 0 and the test
    // is marked failed.
    int64_t id = 0;
    auto status = store_->Run([&](models::Connection& connection) -> Status {
      TRY(connection.Exec(sql, args));
      id = connection.LastInsertId();
      return {};
    });
    EXPECT_TRUE(status) << status.error().text();
    return id;
  }

  // Orders start with status 0 by default. The tests pass 1 for orders they submit directly.
  int64_t AddOrder(const std::string& serial, const std::string& data, int64_t status = 0,
                   const std::string& log = "") {
    return Insert("INSERT INTO orders (order_serial, order_data, push_status, push_log) VALUES (?, ?, ?, ?)",
                  {serial, data, status, log});
  }

  StoredOrder Read(int64_t id) {
    // Keeps the defaults (0 and "") when no row matches the id.
    StoredOrder order;
    auto status = store_->QueryFirst("SELECT push_status, push_log FROM orders WHERE id = ?", {id},
                                     [&](const models::Row& row) {
                                       order.status = row.Int(0);
                                       order.log = row.Text(1);
                                     });
    EXPECT_TRUE(status) << status.error().text();
    return order;
  }

  // The body the POS received with the order lines.
  std::vector<Json> AddOrderBodies() {
    // Only requests to the add-order path are kept and parsed.
    std::vector<Json> bodies;
    for (const auto& request : pos_.requests())
      if (request.path == Fake::kAddOrderPath) bodies.push_back(Json::parse(request.body));
    return bodies;
  }

  // The device line holds the seat's stored text and then the name and id of the bound table.
  static std::string DeviceLine(const std::string& seat_text) {
    return "\n【处理订单设备信息】" + seat_text + " to 一号桌 T1";
  }

  Fake pos_;
  pelora::testing::TempDir dir_;
  std::shared_ptr<models::Store> store_;
  CurrentDriver current_;
};

const std::string kSeat12 = R"({"id":12,"status":0,"table_number":3,"remark":""})";

// The remark is escaped through Json::dump. The seat and dish texts are spliced in raw, so tests
// can pass null or malformed values.
std::string OrderData(const std::string& remark, const std::string& seat, const std::string& dishes) {
  return R"({"id":1,"status":0,"order_number":"N1","remark":)" + Json(remark).dump() + R"(,"seat":)" + seat +
         R"(,"device":null,"dishes":)" + dishes + "}";
}

TEST_F(SubmissionTest, PushedOrderLogsTheDriverLogTheNoteAndTheDeviceLine) {
  struct Case {
    std::string name;
    std::string remark;
    std::string dishes;
    std::vector<std::pair<std::string, int64_t>> sent;
    std::string note;
  };
  // Dishes reach the POS through their platform-to-origin binding. Unknown ids, id 0, count 0 and
  // origin dishes without a raw id count as missing, and then the note gives the count instead of
  // the remark. In the fourth case, 999, 0, 102 with count 0 and 104 make four missing lines, so
  // only D1 is sent. Repeated dishes stay separate lines, in order.
  const Case cases[] = {
      {"guest remark", "少辣", R"([{"id":101,"name":"鱼","count":2},{"id":102,"name":"饭","count":1}])",
       {{"D1", 2}, {"D2", 1}}, "\n【Pelora】少辣"},
      {"empty remark", "", R"([{"id":101,"name":"鱼","count":1}])", {{"D1", 1}},
       "\n【Pelora】该订单来自Pelora电子菜单。"},
      {"one line missing", "少辣",
       R"([{"id":101,"name":"鱼","count":2},{"id":103,"name":"汤","count":1},{"id":102,"name":"饭","count":3}])",
       {{"D1", 2}, {"D2", 3}}, "\n【Pelora】缺失菜品 1 项（请核对订单）"},
      {"unknown, zero id, zero count and id-less POS dish are missing", "",
       R"([{"id":999,"count":1},{"id":0,"count":1},{"id":102,"count":0},{"id":104,"count":1},{"id":101,"count":1}])",
       {{"D1", 1}}, "\n【Pelora】缺失菜品 4 项（请核对订单）"},
      {"same dish twice stays two lines in order", "",
       R"([{"id":102,"count":1},{"id":101,"count":2},{"id":102,"count":4}])", {{"D2", 1}, {"D1", 2}, {"D2", 4}},
       "\n【Pelora】该订单来自Pelora电子菜单。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pos_.ClearRequests();
    int64_t id = AddOrder(c.name, OrderData(c.remark, kSeat12, c.dishes), 1);
    SubmitOrder(*store_, current_, id);

    std::string items = ItemsText(c.sent, c.note);
    auto bodies = AddOrderBodies();
    ASSERT_EQ(bodies.size(), 1u);
    // A100 comes from seat 12, which is bound to T1, which SetSeats maps to A100.
    EXPECT_EQ(bodies[0], Json::parse(R"({"id":"A100","itemList":)" + items + "}"));
    StoredOrder order = Read(id);
    EXPECT_EQ(order.status, kPushDone);
    // The log was empty before. It now holds the driver's log (item list plus note), a newline,
    // and then the device line.
    EXPECT_EQ(order.log, "\n【佳成】dishItems " + items + c.note + "\n" + DeviceLine(kSeat12));
  }
}

TEST_F(SubmissionTest, OrderWithoutSendableLinesIsDoneWithoutCallingThePos) {
  // An unbound dish only, counts of 0 and -1, or no dishes: nothing is sendable. The order is
  // marked done without a POS call, and the old log gains only the device line.
  for (std::string dishes : {R"([{"id":103,"count":1}])", R"([{"id":101,"count":0},{"id":102,"count":-1}])", "[]"}) {
    SCOPED_TRACE(dishes);
    pos_.ClearRequests();
    int64_t id = AddOrder(dishes, OrderData("x", kSeat12, dishes), 1, "earlier");
    SubmitOrder(*store_, current_, id);
    EXPECT_TRUE(pos_.requests().empty());
    StoredOrder order = Read(id);
    EXPECT_EQ(order.status, kPushDone);
    EXPECT_EQ(order.log, "earlier\n" + DeviceLine(kSeat12));
  }
}

TEST_F(SubmissionTest, FailuresMarkTheOrderFailedWithTheirLine) {
  const std::string one_line = R"([{"id":101,"count":1}])";
  struct Case {
    std::string name;
    std::string data;
    std::string appended;  // "<decode>" stands for any decoder error text
  };
  // Seat errors stop before the device line is written. Dish errors come after it, which is why
  // only those cases expect DeviceLine. An unknown seat id gives the store's not-found text.
  const Case cases[] = {
      {"seat null", OrderData("", "null", one_line), "\n\n订单推送失败<decode>"},
      {"seat absent", R"({"id":1,"remark":"","dishes":[{"id":101,"count":1}]})", "\n\n订单推送失败<decode>"},
      {"seat not an object", OrderData("", R"("12")", one_line), "\n\n订单推送失败<decode>"},
      {"seat not mirrored", OrderData("", R"({"id":77})", one_line), "\n\n订单推送失败record not found"},
      {"seat not bound", OrderData("", R"({"id":13})", one_line), "\n\n订单推送失败该设备暂未绑定桌台。"},
      {"dishes null", OrderData("", kSeat12, "null"), "\n" + DeviceLine(kSeat12) + "\n订单推送失败<decode>"},
      {"dishes not a list", OrderData("", kSeat12, R"({"id":101})"),
       "\n" + DeviceLine(kSeat12) + "\n订单推送失败<decode>"},
      {"order data not JSON", "{broken", "\n\n订单推送失败<decode>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = AddOrder(c.name, c.data, 1, "old");
    SubmitOrder(*store_, current_, id);
    StoredOrder order = Read(id);
    EXPECT_EQ(order.status, kPushFailed);
    // For decoder errors only the fixed prefix is compared, and some error text must follow it.
    auto marker = c.appended.find("<decode>");
    if (marker == std::string::npos) {
      EXPECT_EQ(order.log, "old" + c.appended);
    } else {
      std::string fixed = "old" + c.appended.substr(0, marker);
      ASSERT_EQ(order.log.substr(0, fixed.size()), fixed);
      EXPECT_GT(order.log.size(), fixed.size()) << "the decoder's error text is missing";
    }
  }
  // None of these failures reached the POS.
  EXPECT_TRUE(pos_.requests().empty());
}

TEST_F(SubmissionTest, SeatTextIsLoggedByteForByteAsStored) {
  // Spacing, an escape and a brace inside a string would change if the seat were re-serialised.
  // The device line must hold the text exactly as stored.
  const std::string seat = R"({ "id" : 12, "remark":"窗边\u0021", "extra":[1,{"a":"}"}] })";
  int64_t id = AddOrder("N", R"({"remark":"","seat":)" + seat + R"(,"dishes":[{"id":103,"count":1}]})");
  SubmitOrder(*store_, current_, id);
  StoredOrder order = Read(id);
  EXPECT_EQ(order.status, kPushDone);
  EXPECT_EQ(order.log, "\n" + DeviceLine(seat));
}

TEST_F(SubmissionTest, RefusedPushKeepsTheDriverLogBeforeTheFailureLine) {
  // The POS answers add-order with status 0, which the driver reports as an error.
  pos_.SetAddOrderStatus(0);
  int64_t id = AddOrder("N", OrderData("少辣", kSeat12, R"([{"id":101,"count":2}])"), 1);
  SubmitOrder(*store_, current_, id);
  StoredOrder order = Read(id);
  EXPECT_EQ(order.status, kPushFailed);

  // The driver's error text is both the tail of its log and the text of the failure line.
  auto failure = order.log.rfind("\n订单推送失败");
  ASSERT_NE(failure, std::string::npos) << order.log;
  std::string error = order.log.substr(failure + std::string("\n订单推送失败").size());
  ASSERT_EQ(error.rfind("\n【提交订单失败】PushOrder err ", 0), 0u) << error;
  std::string driver_log = "\n【佳成】dishItems " + ItemsText({{"D1", 2}}, "\n【Pelora】少辣") + error;
  // On failure the device line comes first. Then comes the driver log ending in the error, then
  // the failure line repeating that same error.
  EXPECT_EQ(order.log, "\n" + DeviceLine(kSeat12) + driver_log + "\n订单推送失败" + error);
}

TEST_F(SubmissionTest, WithoutACurrentDriverTheOrderFails) {
  CurrentDriver none;
  int64_t id = AddOrder("N", OrderData("", kSeat12, R"([{"id":101,"count":1}])"), 1);
  SubmitOrder(*store_, none, id);
  StoredOrder order = Read(id);
  EXPECT_EQ(order.status, kPushFailed);
  // With no driver the order fails before any seat is read, so the log has no device line.
  EXPECT_EQ(order.log, "\n\n订单推送失败驱动程序未配置。");
}

TEST_F(SubmissionTest, RetryOfADoneOrderPushesAgainAndAppends) {
  int64_t id = AddOrder("N", OrderData("少辣", kSeat12, R"([{"id":101,"count":1}])"), 1);
  SubmitOrder(*store_, current_, id);
  std::string first = Read(id).log;
  SubmitOrder(*store_, current_, id);
  StoredOrder order = Read(id);
  EXPECT_EQ(order.status, kPushDone);
  // A done order is pushed again, and the same log text is appended a second time.
  EXPECT_EQ(order.log, first + first);
  EXPECT_EQ(AddOrderBodies().size(), 2u);
}

TEST_F(SubmissionTest, SubmittingAnOrderThatDoesNotExistWritesNothing) {
  // An unknown order id creates no row and sends no request.
  SubmitOrder(*store_, current_, 4242);
  int64_t rows = 0;
  ASSERT_TRUE(store_->Query("SELECT id FROM orders", {}, [&](const models::Row&) { ++rows; }));
  EXPECT_EQ(rows, 0);
  EXPECT_TRUE(pos_.requests().empty());
}

TEST_F(SubmissionTest, SyncPushesWaitingOrdersOldestFirstAndLeavesOthers) {
  // Only status-0 orders are pushed, in id order. The orders with status 1 and -1 keep their
  // status and logs. Stdout is captured to check the order of the start messages.
  const std::string data = OrderData("", kSeat12, R"([{"id":101,"count":1}])");
  int64_t claimed = AddOrder("claimed", OrderData("", kSeat12, R"([{"id":102,"count":9}])"), 1);
  int64_t first = AddOrder("a", OrderData("", kSeat12, R"([{"id":101,"count":1}])"));
  int64_t failed = AddOrder("failed", data, -1, "kept");
  int64_t second = AddOrder("b", OrderData("", kSeat12, R"([{"id":102,"count":2}])"));

  ::testing::internal::CaptureStdout();
  auto status = SyncPushOrders(*store_, current_);
  std::string output = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_NE(output.find("开始推送订单 " + std::to_string(first) + "\n"), std::string::npos) << output;
  EXPECT_LT(output.find("开始推送订单 " + std::to_string(first) + "\n"),
            output.find("开始推送订单 " + std::to_string(second) + "\n"));
  EXPECT_EQ(output.find("开始推送订单 " + std::to_string(claimed) + "\n"), std::string::npos);

  auto bodies = AddOrderBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["itemList"][0]["item"]["id"], "D1");
  EXPECT_EQ(bodies[1]["itemList"][0]["item"]["id"], "D2");
  EXPECT_EQ(Read(first).status, kPushDone);
  EXPECT_EQ(Read(second).status, kPushDone);
  EXPECT_EQ(Read(claimed).status, kPushClaimed);
  EXPECT_EQ(Read(claimed).log, "");
  EXPECT_EQ(Read(failed).status, kPushFailed);
  EXPECT_EQ(Read(failed).log, "kept");
}

TEST_F(SubmissionTest, SyncWithNothingWaitingSaysSoAndPrintsNothing) {
  // The only order has status 2, so nothing is waiting. The sync returns an error and prints
  // nothing.
  AddOrder("done", "{}", 2);
  ::testing::internal::CaptureStdout();
  auto status = SyncPushOrders(*store_, current_);
  std::string output = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "orders less than 1");
  EXPECT_EQ(output, "");
  EXPECT_TRUE(pos_.requests().empty());
}

}  // namespace
}  // namespace pelora::drives
