// A new merchant's whole set-up against the real executable, done with plain HTTP calls as the web
// UI makes them: authenticate at a fake platform, mirror the platform's dishes and seats, choose
// the POS driver (a fake Jiacheng POS), mirror the POS's dishes and tables, bind, and then watch the
// order poll carry a platform order to the POS table with the bound dish.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/jiacheng_fake.h"
#include "fakes/platform_fake.h"
#include "support/process.h"
#include "support/test_env.h"

namespace pelora::testing {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;

// Calls the service the way the web UI does: each call expects the envelope code 200 and returns
// only the data member.
class Browser {
 public:
  // The 60-second read timeout leaves room for calls that go on to the fakes.
  explicit Browser(int port) : client_("127.0.0.1", port) { client_.set_read_timeout(std::chrono::seconds(60)); }

  Json Get(const std::string& target) { return Data(client_.Get(target), target); }

  Json Post(const std::string& path, const httplib::MultipartFormDataItems& form) {
    return Data(client_.Post(path, form), path);
  }

 private:
  // A missing reply or a non-200 code records a failure without aborting, so later steps still run
  // and report their own problems.
  static Json Data(const httplib::Result& result, const std::string& what) {
    if (!result) {
      ADD_FAILURE() << what << ": no reply";
      return nullptr;
    }
    // Parsing is done with exceptions off, so a body that is not JSON does not throw at this
    // point.
    Json body = Json::parse(result->body, nullptr, false);
    EXPECT_EQ(body.value("code", 0), 200) << what << ": " << result->body;
    return body.value("data", Json());
  }

  httplib::Client client_;
};

TEST(ServiceSetup, ANewMerchantSetsUpAndTheNextPlatformOrderReachesThePos) {
  PlatformFake platform;
  // Tokens are required, so the later list calls succeed only after authentication has stored one.
  platform.RequireToken(true);
  platform.SetData(PlatformFake::kDishesPath,
                   Json::parse(R"([{"id":501,"name":"清蒸鱼","stock":5},{"id":502,"name":"米饭","stock":99}])"));
  platform.SetData(PlatformFake::kSeatsPath,
                   Json::parse(R"([{"id":31,"status":0,"table_number":3,"remark":""},{"id":32,"status":0,"table_number":4,"remark":"包间"}])"));
  ASSERT_TRUE(platform.Start());
  JiachengFake pos;
  // Seat S-3 has an open bill ACC-3 and S-4 has none; the order is later routed to S-3, so its
  // bill id must appear in the add-order request.
  pos.SetSeats({{"S-3", "三号桌", "ACC-3"}, {"S-4", "四号桌", ""}});
  pos.SetItems({{"I-9", "鱼"}, {"I-1", "饭"}});
  ASSERT_TRUE(pos.Start());

  TempDir dir;
  int port = FreePort();
  LaunchOptions options;
  options.binary = PELORA_BINARY;
  options.working_dir = dir.path() / "work";
  std::filesystem::create_directories(options.working_dir);
  options.env["PELORA_LISTEN"] = "127.0.0.1:" + std::to_string(port);
  options.env["PELORA_KEY_FILE"] = (dir.path() / "keys" / "secret.key").string();
  options.env["PELORA_BASE_URL"] = platform.base_url();
  // A short poll interval lets the order poll run many times within the wait loop below.
  options.env["PELORA_POLL_INTERVAL"] = "1";
  options.stdout_file = dir.path() / "stdout.txt";
  options.stderr_file = dir.path() / "stderr.txt";
  ChildProcess service(options);
  // Blocks until the port answers; on failure the child's stdout and stderr are shown.
  ASSERT_TRUE(service.WaitForHttp(port)) << service.Stdout() << service.Stderr();
  Browser browser(port);

  // Install wizard: authenticate, mirror the platform dishes, choose and test the driver.
  Json merchant = browser.Get("/api/pl/merchant/info?secret=app-secret-1&key=app-key-1");
  EXPECT_EQ(merchant["merchant_name"], "示例餐厅");
  Json dishes = browser.Get("/api/pl/dishes/list");
  ASSERT_EQ(dishes.size(), 2u);
  // Lists are posted as JSON text in a form field named list, as the UI sends them.
  Json synced = browser.Post("/api/app/sync/pl/dishes", {{"list", dishes.dump(), "", ""}});
  EXPECT_EQ(synced["success"].size(), 2u);
  Json apps = browser.Get("/api/drive/apps/list");
  EXPECT_EQ(apps[1]["package"], "bssoft1");
  // The driver's default config arrives as JSON text; it is edited to point at the fake POS before
  // being tested and chosen.
  std::string config = browser.Get("/api/drive/apps/config?package=bssoft1").get<std::string>();
  Json edited = Json::parse(config);
  edited["server"] = pos.base_url();
  edited["tenant_code"] = "T100";
  edited["appid"] = "app-1";
  edited["secret"] = "s3cret";
  edited["pos_id"] = "P01";
  Json report = browser.Post("/api/drive/apps/config/test", {{"package", "bssoft1", "", ""}, {"config", edited.dump(), "", ""}});
  EXPECT_TRUE(report.is_string());
  Json chosen = browser.Post("/api/drive/apps/use", {{"package", "bssoft1", "", ""}, {"config", edited.dump(), "", ""}});
  EXPECT_EQ(chosen["Info"]["package"], "bssoft1");

  // Console: the seats, the POS catalogue, the bindings.
  Json seats = browser.Get("/api/pl/seats/list");
  browser.Post("/api/app/sync/pl/devices", {{"list", seats.dump(), "", ""}});
  Json pos_dishes = browser.Get("/api/drive/dishes/list");
  browser.Post("/api/app/sync/drive/dishes", {{"list", pos_dishes.dump(), "", ""}});
  Json pos_tables = browser.Get("/api/drive/devices/list");
  browser.Post("/api/app/sync/drive/devices", {{"list", pos_tables.dump(), "", ""}});

  // Returns the id of the first row whose key equals value; when none matches, it records a
  // failure and returns 0.
  auto find = [](const Json& rows, const char* key, const Json& value) -> Json {
    for (const Json& row : rows)
      if (row[key] == value) return row["id"];
    ADD_FAILURE() << "no row with " << key << " = " << value;
    return 0;
  };
  Json mirrored_dishes = browser.Get("/api/app/get/pl/dishes")["row"];
  Json mirrored_seats = browser.Get("/api/app/get/pl/devices")["row"];
  Json mirrored_pos_dishes = browser.Get("/api/app/get/drive/dishes");
  Json mirrored_pos_tables = browser.Get("/api/app/get/drive/devices");
  // Binding uses the mirrored row ids: platform dish 501 is bound to POS item I-9. Seat raw ids
  // are strings, so seat 31 is matched as "31".
  Json bound_dish = browser.Post("/api/app/bind/pl/dishes",
                                 {{"id", find(mirrored_dishes, "row_id", 501).dump(), "", ""},
                                  {"origin_id", find(mirrored_pos_dishes, "raw_id", "I-9").dump(), "", ""}});
  EXPECT_EQ(bound_dish["origin"]["name"], "鱼");
  Json bound_seat = browser.Post("/api/app/bind/pl/devices",
                                 {{"id", find(mirrored_seats, "raw_id", "31").dump(), "", ""},
                                  {"origin_id", find(mirrored_pos_tables, "raw_id", "S-3").dump(), "", ""}});
  EXPECT_EQ(bound_seat["linked_devices"]["name"], "三号桌");

  // A guest orders two fish at seat 31; the poll fetches the order and pushes it.
  pos.ClearRequests();
  platform.SetData(PlatformFake::kOrdersPath, Json::parse(R"([{"id":9001,"status":1,"order_number":"P-9001",
      "remark":"","seat":{"id":31,"status":0,"table_number":3,"remark":""},"device":null,
      "dishes":[{"id":501,"name":"清蒸鱼","count":1,"pivot":{"order_id":9001,"dish_id":501,"price":30,"count":2}}]}])"));

  Json pushed;
  // 600 tries at 100 ms each allow about a minute; the loop waits for exactly one order row with
  // push_status 2.
  for (int i = 0; i < 600; ++i) {  // generous: up to a minute of poll runs
    Json rows = browser.Get("/api/app/get/pl/orders")["row"];
    if (rows.size() == 1 && rows[0]["push_status"] == 2) {
      pushed = rows[0];
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(pushed.is_null()) << service.Stdout();
  EXPECT_EQ(pushed["order_serial"], "P-9001");

  Json add_order;
  // If several add-order requests were sent, the last one is checked.
  for (const auto& request : pos.requests()) {
    if (request.path == JiachengFake::kAddOrderPath) add_order = Json::parse(request.body);
  }
  ASSERT_FALSE(add_order.is_null());
  // ACC-3 is expected because seat 31 was bound to POS table S-3, which holds that bill.
  EXPECT_EQ(add_order["id"], "ACC-3");  // the bill open on the bound table
  ASSERT_EQ(add_order["itemList"].size(), 1u);
  EXPECT_EQ(add_order["itemList"][0]["item"]["id"], "I-9");
  // The quantity 2 comes from the pivot count, not from the dish's count of 1.
  EXPECT_EQ(add_order["itemList"][0]["ordernums"], 2);

  // The service counts as installed now.
  httplib::Client plain("127.0.0.1", port);
  auto root = plain.Get("/");
  ASSERT_TRUE(root);
  // The root no longer redirects to the wizard now that a driver is chosen.
  EXPECT_NE(root->get_header_value("Location"), "/install");
  service.Terminate();
}

}  // namespace
}  // namespace pelora::testing
