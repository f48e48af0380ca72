// The driver pass-through API over HTTP against the real service: the driver list, reading,
// testing and choosing a configuration, and the POS catalogue through the current driver, with
// fake Tiancai and Jiacheng POSes.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin_api_harness.h"
#include "fakes/jiacheng_fake.h"
#include "fakes/tiancai_fake.h"

namespace pelora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The endpoints for reading, testing and choosing a driver configuration.
constexpr const char* kConfig = "/api/drive/apps/config";
constexpr const char* kTest = "/api/drive/apps/config/test";
constexpr const char* kUse = "/api/drive/apps/use";
// The empty template returned for caiyin7 when no text is stored for it.
constexpr const char* kCaiyinTemplate = R"({"server":"","account":"","password":"","pos_index":0})";

// Builds the whole failure envelope, so tests compare the full body and not only the message.
Json Failure(const std::string& message) {
  return Json{{"code", 400}, {"data", nullptr}, {"msg", message}, {"status", "fail"}};
}

// Two fake POS servers run beside the real service. The tests expect each to start with no current
// driver and no configuration rows.
class DriverApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Tiancai fake gets one POS button, two points and one dish, which the catalogue routes
    // must pass through unchanged.
    tiancai_.SetPosBtns(Json::array({{{"poscode", "P01"}, {"posid", "pos-A"}, {"ipaddress", "10.0.0.1"}}}));
    tiancai_.SetPointList(Json::array({{{"id", "T1"}, {"displayName", "一号桌"}}, {{"id", "T2"}, {"displayName", "二号桌"}}}));
    tiancai_.SetDishes(Json::array({{{"realItemId", "d1"}, {"name", "宫保鸡丁"}, {"count", 4}}}));
    ASSERT_TRUE(tiancai_.Start());
    ASSERT_TRUE(jiacheng_.Start());
  }

  // A Caiyin text pointing at the Tiancai fake; the default account and password match the ones
  // the fake was built with.
  std::string CaiyinConfig(const std::string& password = "secret-pw") {
    return Json{{"server", tiancai_.base_url()}, {"account", "admin"}, {"password", password}, {"pos_index", 0}}.dump();
  }
  // A Bssoft text pointing at the Jiacheng fake. The tests pass "wrong" for a secret the fake
  // refuses.
  std::string BssoftConfig(const std::string& secret = "s3cret") {
    return Json{{"server", jiacheng_.base_url()}, {"tenant_code", "T100"}, {"appid", "app-1"}, {"secret", secret},
                {"pos_id", "P01"}}
        .dump();
  }

  // Every configuration record as stored: name -> data.
  std::map<std::string, std::string> Records() {
    // Reads the table through a direct SQLite connection, so tests see the stored text itself,
    // including sealed values, rather than what the API returns.
    auto db = service_.Sql();
    SQLite::Statement query(db, "SELECT name, data FROM app_configs ORDER BY id");
    std::map<std::string, std::string> out;
    while (query.executeStep()) out[query.getColumn(0).getString()] = query.getColumn(1).getString();
    return out;
  }

  // Declared before service_, so the fakes are built first and destroyed after the service.
  TiancaiFake tiancai_{"admin", "secret-pw"};
  JiachengFake jiacheng_;
  RunningService service_;
};

// The config, test and use routes give one message when no driver is current; the dish and device
// lists give another.
TEST_F(DriverApiTest, WithoutACurrentDriverEachHandlerSaysSo) {
  struct Case {
    const char* method;
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"GET", kConfig, "驱动程序未设定。"},
      {"GET", "/api/drive/apps/config?package=", "驱动程序未设定。"},
      {"POST", kTest, "驱动程序未设定。"},
      {"POST", kUse, "驱动程序未设定。"},
      {"GET", "/api/drive/dishes/list", "驱动程序未配置。"},
      {"GET", "/api/drive/devices/list", "驱动程序未配置。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The POST forms carry no package, so they refer to the current driver, which is not set.
    ApiReply reply = std::string(c.method) == "GET" ? service_.Get(c.path)
                                                    : service_.PostMultipart(c.path, {{"config", CaiyinConfig()}});
    EXPECT_EQ(reply.body, Failure(c.message));
  }
  // No failing request may create a row.
  EXPECT_TRUE(Records().empty());
}

TEST_F(DriverApiTest, DriverListAndStoredConfigurations) {
  auto client = service_.Client();
  // Driver names and packages come in a fixed order, with caiyin7 first.
  auto list = client.Get("/api/drive/apps/list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body,
            R"({"code":200,"data":[{"name":"天财商龙v7","package":"caiyin7"},{"name":"佳成云v1","package":"bssoft1"}],"status":"ok"})");

  EXPECT_EQ(service_.Get("/api/drive/apps/config?package=caiyin7").data(), kCaiyinTemplate);
  // An unknown package gives empty data rather than a failure.
  EXPECT_EQ(service_.Get("/api/drive/apps/config?package=nosuch").data(), "");
  // When package is repeated, only the first value counts.
  EXPECT_EQ(service_.Get("/api/drive/apps/config?package=caiyin7&package=bssoft1").data(), kCaiyinTemplate);
  EXPECT_TRUE(Records().empty());  // reading creates no rows
}

TEST_F(DriverApiTest, TestingAConfigurationStoresNothing) {
  ApiReply empty = service_.PostMultipart(kTest, {{"package", "bssoft1"}, {"config", ""}});
  EXPECT_EQ(empty.body, Failure("测试驱动程序失败，drives Bssoft config is nil"));

  // The wrong secret ends in an access-token error, and the message is prefixed with the
  // test-failure text.
  ApiReply refused = service_.PostForm(kTest, {{"package", "bssoft1"}, {"config", BssoftConfig("wrong")}});
  EXPECT_EQ(refused.msg(), "测试驱动程序失败，drives Bssoft AccessToken get err");

  ApiReply unknown = service_.PostForm(kTest, {{"package", "nosuch"}, {"config", "{}"}});
  EXPECT_EQ(unknown.msg(), "驱动程序获取失败，unknown driver package \"nosuch\"");

  // The tests send these fields both as a multipart body and as a form body, and both are read.
  ApiReply passed = service_.PostMultipart(kTest, {{"package", "caiyin7"}, {"config", CaiyinConfig()}});
  ASSERT_EQ(passed.code(), 200) << passed.body.dump();
  EXPECT_THAT(passed.data().get<std::string>(), HasSubstr("【天财】配置文件效验通过"));

  ApiReply not_json = service_.PostMultipart(kTest, {{"package", "bssoft1"}, {"config", "server=x"}});
  EXPECT_THAT(not_json.msg(), StartsWith("测试驱动程序失败，"));

  // Testing leaves no rows and no current driver behind.
  EXPECT_TRUE(Records().empty());
  EXPECT_FALSE(service_.app().current_driver->IsSet());
}

TEST_F(DriverApiTest, ChoosingADriverMakesItCurrentAndStoresItSealed) {
  const std::string config = CaiyinConfig();
  ApiReply used = service_.PostMultipart(kUse, {{"package", "caiyin7"}, {"config", config}});
  ASSERT_EQ(used.code(), 200) << used.body.dump();
  // The reply echoes the driver's name and package, and the config text exactly as sent.
  EXPECT_EQ(used.data(), (Json{{"Info", {{"name", "天财商龙v7"}, {"package", "caiyin7"}}}, {"ConfigStr", config}}));

  auto records = Records();
  EXPECT_EQ(records["DriverApp"], "caiyin7");
  ASSERT_TRUE(records.contains("DriverConfig_caiyin7"));
  // The stored row holds a sealed form of the text, yet the config routes below return the
  // original text, so it is unsealed when read.
  EXPECT_THAT(records["DriverConfig_caiyin7"], Not(HasSubstr("secret-pw")));  // the POS password is sealed
  EXPECT_EQ(service_.Get("/api/drive/apps/config?package=caiyin7").data(), config);
  // Without a package, the config route returns the current driver's text.
  EXPECT_EQ(service_.Get(kConfig).data(), config);

  // The POS catalogue through the current driver.
  ApiReply dishes = service_.Get("/api/drive/dishes/list");
  EXPECT_EQ(dishes.data(), Json::parse(R"([{"realItemId":"d1","name":"宫保鸡丁","count":4}])"));
  ApiReply points = service_.Get("/api/drive/devices/list");
  EXPECT_EQ(points.data(), Json::parse(R"([{"id":"T1","displayName":"一号桌"},{"id":"T2","displayName":"二号桌"}])"));

  // A POS failure is passed on.
  tiancai_.SetReply(TiancaiFake::kDishList, {.status = 500, .body = "<html>down</html>", .content_type = "text/html"});
  ApiReply failed = service_.Get("/api/drive/dishes/list");
  EXPECT_EQ(failed.code(), 400);
  EXPECT_FALSE(failed.msg().empty());
}

// Each case must fail with its exact message while the current driver, every stored row and the
// returned text stay as they were.
TEST_F(DriverApiTest, AFailedChoiceLeavesTheCurrentDriverAndRecordsAsTheyWere) {
  const std::string config = CaiyinConfig();
  ASSERT_EQ(service_.PostMultipart(kUse, {{"package", "caiyin7"}, {"config", config}}).code(), 200);
  auto driver_before = service_.app().current_driver->Get();
  auto records_before = Records();

  struct Case {
    Form form;
    std::string message;
  };
  // The last two cases carry no package or an empty one, so they apply to the current caiyin7
  // driver. The second of them has no password.
  const Case cases[] = {
      {{{"package", "nosuch"}, {"config", config}}, "驱动程序获取失败，unknown driver package \"nosuch\""},
      {{{"package", "bssoft1"}, {"config", BssoftConfig("wrong")}}, "测试驱动程序失败，drives Bssoft AccessToken get err"},
      {{{"package", "bssoft1"}, {"config", ""}}, "测试驱动程序失败，drives Bssoft config is nil"},
      // on the current driver: a text it refuses fails its test, and the driver keeps its text
      {{{"config", ""}}, "测试驱动程序失败，drivesCaiman7 config is nil"},
      {{{"package", ""}, {"config", R"({"server":")" + tiancai_.base_url() + R"(","account":"admin"})"}},
       "测试驱动程序失败，drivesCaiman7 config invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(service_.PostMultipart(kUse, c.form).body, Failure(c.message));
    EXPECT_EQ(service_.app().current_driver->Get(), driver_before);
    EXPECT_EQ(Records(), records_before);
    EXPECT_EQ(service_.Get(kConfig).data(), config);
  }
}

TEST_F(DriverApiTest, NewTextForTheCurrentDriverAndASwitchOfDriver) {
  ASSERT_EQ(service_.PostMultipart(kUse, {{"package", "caiyin7"}, {"config", CaiyinConfig()}}).code(), 200);

  // Without package: the current driver with a new text.
  Json changed = Json::parse(CaiyinConfig());
  changed["pos_index"] = 0;
  changed["account"] = "admin";
  // dump(2) gives an indented text with the same settings, so the checks below show that the text
  // sent is stored, not one rebuilt from the settings.
  const std::string new_text = changed.dump(2);  // another text, the same settings
  ApiReply tested = service_.PostForm(kTest, {{"config", new_text}});
  ASSERT_EQ(tested.code(), 200) << tested.body.dump();
  // Choosing with no package replaces the current driver's text.
  ApiReply used = service_.PostForm(kUse, {{"config", new_text}});
  ASSERT_EQ(used.code(), 200) << used.body.dump();
  EXPECT_EQ(used.data()["ConfigStr"], new_text);
  EXPECT_EQ(service_.Get(kConfig).data(), new_text);
  EXPECT_EQ(service_.Get("/api/drive/apps/config?package=caiyin7").data(), new_text);

  // Switching to the other driver.
  ApiReply switched = service_.PostForm(kUse, {{"package", "bssoft1"}, {"config", BssoftConfig()}});
  ASSERT_EQ(switched.code(), 200) << switched.body.dump();
  EXPECT_EQ(switched.data()["Info"], (Json{{"name", "佳成云v1"}, {"package", "bssoft1"}}));
  auto records = Records();
  EXPECT_EQ(records["DriverApp"], "bssoft1");
  EXPECT_TRUE(records.contains("DriverConfig_caiyin7"));  // the other driver's text stays
  EXPECT_THAT(records["DriverConfig_bssoft1"], Not(HasSubstr("s3cret")));
  // kConfig now returns the new driver's text.
  EXPECT_EQ(service_.Get(kConfig).data(), BssoftConfig());
}

TEST_F(DriverApiTest, AChoiceThatCannotBeStoredFailsAndKeepsTheCurrentDriver) {
  ASSERT_EQ(service_.PostMultipart(kUse, {{"package", "caiyin7"}, {"config", CaiyinConfig()}}).code(), 200);
  auto driver_before = service_.app().current_driver->Get();
  auto records_before = Records();
  // The triggers make every insert and update on app_configs abort, so the choice cannot be
  // stored.
  service_.Sql().exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON app_configs BEGIN SELECT RAISE(ABORT, 'config write refused'); END;"
      "CREATE TRIGGER refuse_new BEFORE INSERT ON app_configs BEGIN SELECT RAISE(ABORT, 'config write refused'); END;");

  // The store step fails, and the reply carries the trigger's message.
  ApiReply reply = service_.PostMultipart(kUse, {{"package", "bssoft1"}, {"config", BssoftConfig()}});
  EXPECT_EQ(reply.code(), 400);
  EXPECT_THAT(reply.msg(), HasSubstr("config write refused"));
  // The current driver does not change when its text could not be stored.
  EXPECT_EQ(service_.app().current_driver->Get(), driver_before);
  EXPECT_EQ(Records(), records_before);
  // The config route still returns the caiyin7 text.
  EXPECT_EQ(service_.Get("/api/drive/apps/config").data(), CaiyinConfig());
}

}  // namespace
}  // namespace pelora::testing
