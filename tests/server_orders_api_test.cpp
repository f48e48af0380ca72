// The orders API over HTTP against the real service: the paged order list and the retry, which
// pushes a stored order to a fake Jiacheng POS through the real bssoft1 driver.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin_api_harness.h"
#include "drives/apps/registry.h"
#include "fakes/jiacheng_fake.h"

namespace pelora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Retry takes an order id from the form body. It answers with the stored row as read before
// pushing, then pushes that order through the current driver.
constexpr const char* kRetry = "/api/app/push/orders/retry";

// The seat id and the dish id are the platform's outside ids, 31 and 501 in these tests, which the
// push resolves through the mirror tables.
std::string OrderData(const std::string& number, int seat_id, int dish_id) {
  Json order = {{"id", 1},
                {"status", 0},
                {"order_number", number},
                {"remark", "少辣"},
                {"seat", {{"id", seat_id}, {"status", 0}, {"table_number", 3}, {"remark", ""}}},
                {"device", nullptr},
                {"dishes", Json::array({{{"id", dish_id}, {"name", "鱼"}, {"count", 2}}})}};
  return order.dump();
}

class OrdersApiTest : public ::testing::Test {
 protected:
  // The fake POS knows one seat and one item, the ones the mirror syncs below refer to, and it
  // runs before each test.
  void SetUp() override {
    pos_.SetSeats({{"S-3", "三号桌", "ACC-3"}});
    pos_.SetItems({{"I-9", "鱼"}});
    ASSERT_TRUE(pos_.Start());
  }

  // The POS catalogue mirrored, platform dish 501 bound; seat 31 mirrored, bound when asked.
  void MirrorCatalogue(bool bind_seat) {
    ASSERT_EQ(service_.PostForm("/api/app/sync/drive/dishes", {{"list", R"([{"realItemId":"I-9","name":"鱼"}])"}}).code(), 200);
    ASSERT_EQ(service_.PostForm("/api/app/sync/drive/devices", {{"list", R"([{"id":"S-3","displayName":"三号桌"}])"}}).code(), 200);
    ASSERT_EQ(service_.PostForm("/api/app/sync/pl/dishes", {{"list", R"([{"id":501,"name":"鱼"}])"}}).code(), 200);
    ASSERT_EQ(service_.PostForm("/api/app/sync/pl/devices", {{"list", R"([{"device_id":31,"table_number":3}])"}}).code(), 200);
    // Binds platform dish row 1 (outside id 501) to POS dish row 1 (I-9). The seat binding is left
    // optional so that a push can first fail on an unbound seat.
    ASSERT_EQ(service_.PostForm("/api/app/bind/pl/dishes", {{"id", "1"}, {"origin_id", "1"}}).code(), 200);
    if (bind_seat) BindSeat();
  }
  void BindSeat() { ASSERT_EQ(service_.PostForm("/api/app/bind/pl/devices", {{"id", "1"}, {"origin_id", "1"}}).code(), 200); }

  // The config points the driver at the fake's base URL. Replace installs it as the service's
  // current driver, so retry stops answering with the no-driver message.
  void UseDriver() {
    Json config = {{"server", pos_.base_url()}, {"tenant_code", "T100"}, {"appid", "app-1"}, {"secret", "s3cret"}, {"pos_id", "P01"}};
    auto driver = drives::GetDriverApp("bssoft1", config.dump());
    ASSERT_TRUE(driver) << driver.error().text();
    service_.app().current_driver->Replace(*driver);
  }

  // Inserts the order directly into the table, bypassing the API; ids start at 1 in each test.
  void StoreOrder(const std::string& number, int64_t status, const std::string& log, int seat_id = 31) {
    auto db = service_.Sql();
    SQLite::Statement insert(db, "INSERT INTO orders (order_serial, order_data, push_status, push_log) VALUES (?,?,?,?)");
    insert.bind(1, number);
    insert.bind(2, OrderData(number, seat_id, 501));
    insert.bind(3, static_cast<int>(status));
    insert.bind(4, log);
    insert.exec();
  }

  Json OrderRow(int id) {
    // pageSize=-1 returns every order. A missing id yields null rather than failing.
    Json rows = service_.Get("/api/app/get/pl/orders?pageSize=-1").data()["row"];
    for (const Json& row : rows) {
      if (row["id"] == id) return row;
    }
    return nullptr;
  }

  size_t AddOrderCalls() {
    size_t n = 0;
    // Counts the requests to the fake's add-order path, which tells whether a push reached the
    // POS.
    for (const auto& path : pos_.paths()) n += path == JiachengFake::kAddOrderPath;
    return n;
  }

  // pos_ is declared before service_, so the fake starts first and is destroyed last.
  JiachengFake pos_;
  RunningService service_;
};

// Missing, empty, zero, non-numeric and "-0" ids are refused with the parameter message before
// anything else. Ids 1 and 999 both get the no-driver message, even though 999 has no row.
TEST_F(OrdersApiTest, RetryRefusesBadIdsBeforeLookingForTheDriver) {
  StoreOrder("N1", 0, "");
  struct Case {
    Form form;
    const char* message;
  };
  const Case without_driver[] = {
      {{}, "参数异常。"},
      {{{"id", ""}}, "参数异常。"},
      {{{"id", "0"}}, "参数异常。"},
      {{{"id", "abc"}}, "参数异常。"},
      {{{"id", "-0"}}, "参数异常。"},
      {{{"id", "1"}}, "驱动程序未配置。"},
      {{{"id", "999"}}, "驱动程序未配置。"},
  };
  for (const Case& c : without_driver) {
    SCOPED_TRACE(c.form.empty() ? "(none)" : c.form[0].second);
    // (a multipart body needs at least one part)
    ApiReply reply = c.form.empty() ? service_.PostForm(kRetry, c.form) : service_.PostMultipart(kRetry, c.form);
    EXPECT_EQ(reply.body,
              (Json{{"code", 400}, {"data", nullptr}, {"msg", c.message}, {"status", "fail"}}));
  }
  // The URL query is not a POST's parameter.
  auto client = service_.Client();
  // An id given only in the query leaves the form without one, so the parameter message comes
  // back.
  auto result = client.Post(std::string(kRetry) + "?id=1", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(result);
  EXPECT_EQ(Json::parse(result->body)["msg"], "参数异常。");
  // No refused request changed the stored order.
  EXPECT_EQ(OrderRow(1)["push_status"], 0);
  EXPECT_EQ(OrderRow(1)["push_log"], "");

  UseDriver();
  // Once a driver is set, 0 and "1 OR 1=1" are still parameter errors. Negative ids and ids beyond
  // the 64-bit range are accepted as input but then find no row.
  const Case with_driver[] = {
      {{{"id", "0"}}, "参数异常。"},
      {{{"id", "2"}}, "record not found"},
      {{{"id", "-1"}}, "record not found"},
      {{{"id", "99999999999999999999"}}, "record not found"},
      {{{"id", "-99999999999999999999"}}, "record not found"},
      {{{"id", "1 OR 1=1"}}, "参数异常。"},
  };
  for (const Case& c : with_driver) {
    SCOPED_TRACE(c.form[0].second);
    EXPECT_EQ(service_.PostForm(kRetry, c.form).msg(), c.message);
  }
  // No request in this test got as far as the POS.
  EXPECT_EQ(AddOrderCalls(), 0u);
}

TEST_F(OrdersApiTest, RetryOfAFailedOrderAnswersTheOldRowAndPushesItNow) {
  MirrorCatalogue(/*bind_seat=*/false);
  UseDriver();
  StoreOrder("N-FAIL", 0, "");

  // The first push fails: the seat is not bound yet.
  ApiReply first = service_.PostMultipart(kRetry, {{"id", "1"}});
  ASSERT_EQ(first.code(), 200) << first.body.dump();
  EXPECT_EQ(first.data()["push_status"], 0);
  Json failed = OrderRow(1);
  EXPECT_EQ(failed["push_status"], -1);
  EXPECT_THAT(failed["push_log"].get<std::string>(), HasSubstr("该设备暂未绑定桌台。"));
  EXPECT_EQ(AddOrderCalls(), 0u);

  BindSeat();
  ApiReply second = service_.PostMultipart(kRetry, {{"id", "1"}});
  ASSERT_EQ(second.code(), 200);
  // This push succeeds, while the reply still shows the -1 and the log stored by the first push.
  EXPECT_EQ(second.data()["push_status"], -1);  // as read before this push
  EXPECT_EQ(second.data()["push_log"], failed["push_log"]);
  EXPECT_EQ(second.data()["order_serial"], "N-FAIL");
  Json pushed = OrderRow(1);
  EXPECT_EQ(pushed["push_status"], 2);
  // Each push appends to push_log rather than replacing it.
  EXPECT_THAT(pushed["push_log"].get<std::string>(), StartsWith(failed["push_log"].get<std::string>()));
  EXPECT_GT(pushed["push_log"].get<std::string>().size(), failed["push_log"].get<std::string>().size());
  EXPECT_EQ(AddOrderCalls(), 1u);
  bool sent_dish = false;
  // The loop keeps the result for the last add-order request, which must carry the bound POS item
  // id I-9.
  for (const auto& request : pos_.requests()) {
    if (request.path == JiachengFake::kAddOrderPath) sent_dish = request.body.find("I-9") != std::string::npos;
  }
  EXPECT_TRUE(sent_dish);

  // An order already pushed is pushed again, its log growing once more.
  ApiReply third = service_.PostForm(kRetry, {{"id", "1"}});
  ASSERT_EQ(third.code(), 200);
  EXPECT_EQ(third.data()["push_status"], 2);
  Json again = OrderRow(1);
  EXPECT_EQ(again["push_status"], 2);
  EXPECT_THAT(again["push_log"].get<std::string>(), StartsWith(pushed["push_log"].get<std::string>()));
  EXPECT_GT(again["push_log"].get<std::string>().size(), pushed["push_log"].get<std::string>().size());
  EXPECT_EQ(AddOrderCalls(), 2u);
}

TEST_F(OrdersApiTest, RetryOfAnUnreachablePosSucceedsAndRecordsTheFailure) {
  MirrorCatalogue(/*bind_seat=*/true);
  UseDriver();
  StoreOrder("N-DOWN", 2, "earlier push\n");
  // With the fake stopped, the push cannot connect. Retry still answers 200 with the old row and
  // records -1 with an appended failure line.
  pos_.Stop();
  ApiReply reply = service_.PostMultipart(kRetry, {{"id", "1"}});
  ASSERT_EQ(reply.code(), 200);
  EXPECT_EQ(reply.data()["push_status"], 2);
  EXPECT_EQ(reply.data()["push_log"], "earlier push\n");
  Json row = OrderRow(1);
  EXPECT_EQ(row["push_status"], -1);
  EXPECT_THAT(row["push_log"].get<std::string>(), StartsWith("earlier push\n"));
  EXPECT_THAT(row["push_log"].get<std::string>(), HasSubstr("订单推送失败"));
}

TEST_F(OrdersApiTest, OrderListPagesOldestFirst) {
  // i % 3 - 1 cycles the stored status through 0, 1 and -1 for ids 1, 2 and 3.
  for (int i = 1; i <= 45; ++i) StoreOrder("N" + std::to_string(i), i % 3 - 1, "log " + std::to_string(i));
  ApiReply page = service_.Get("/api/app/get/pl/orders?pageSize=20&current=2");
  ASSERT_EQ(page.code(), 200);
  EXPECT_EQ(page.data()["total"], 45);
  Json rows = page.data()["row"];
  ASSERT_EQ(rows.size(), 20u);
  // Page 2 with a page size of 20 skips 20 rows, giving ids 21 to 40.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rows[i]["id"], 21 + i);
  // The stored JSON form: keys in table order, the order data as a JSON string.
  Json first = rows[0];
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(first["order_serial"], "N21");
  // order_data comes back as the stored JSON string, not as a parsed object.
  EXPECT_EQ(first["order_data"], OrderData("N21", 31, 501));
  EXPECT_EQ(first["push_status"], 21 % 3 - 1);
  EXPECT_EQ(first["push_log"], "log 21");
  auto client = service_.Client();
  auto raw = client.Get("/api/app/get/pl/orders?pageSize=1");
  ASSERT_TRUE(raw);
  // The raw body is checked for id, order_serial and order_data in table order, which the parsed
  // Json above cannot show.
  EXPECT_THAT(raw->body, HasSubstr(R"({"id":1,"order_serial":"N1","order_data":)"));

  struct Case {
    const char* query;
    int first_id, count;
  };
  // Page 5 holds ids 41 to 45, and page 6 is empty. With both parameters at -1, the offset is
  // (−2)×(−1)=2, giving 43 rows starting at id 3. desc and order leave the order ascending.
  const Case cases[] = {{"", 1, 10}, {"?current=5", 41, 5}, {"?current=6", 0, 0}, {"?pageSize=-1&current=-1", 3, 43},
                        {"?pageSize=x&current=3", 1, 10}, {"?desc=true&order=id", 1, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ApiReply reply = service_.Get(std::string("/api/app/get/pl/orders") + c.query);
    EXPECT_EQ(reply.data()["total"], 45);
    ASSERT_EQ(reply.data()["row"].size(), static_cast<size_t>(c.count));
    if (c.count > 0) {
      EXPECT_EQ(reply.data()["row"][0]["id"], c.first_id);
    }
  }

  // With the table renamed, the list answers 400 with the store's own error text.
  service_.Sql().exec("ALTER TABLE orders RENAME TO orders_gone");
  ApiReply broken = service_.Get("/api/app/get/pl/orders");
  EXPECT_EQ(broken.code(), 400);
  EXPECT_THAT(broken.msg(), HasSubstr("no such table"));
}

}  // namespace
}  // namespace pelora::testing
