// The platform pass-through API over HTTP against the real service and a fake platform: merchant
// authentication with its stored (sealed) record, and the dish, device and seat lists.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin_api_harness.h"
#include "fakes/platform_fake.h"

namespace pelora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kAuth = "/api/pl/merchant/info";

// The fake platform has to be running before the service is built, because the service is given
// the fake's base URL at construction.
class PlatformApiTest : public ::testing::Test {
 protected:
  // Starts the fake and returns it so it can be used inside service_'s initializer; EXPECT is used
  // because ASSERT cannot appear in a function that returns a value.
  static PlatformFake& StartedPlatform(PlatformFake& fake) {
    EXPECT_TRUE(fake.Start());
    return fake;
  }

  // Reads the stored MerchantInfo row straight from SQLite, bypassing the service, so tests see
  // exactly what is persisted; it returns an empty string when no row exists.
  std::string MerchantRecord() {
    auto db = service_.Sql();
    SQLite::Statement query(db, "SELECT data FROM app_configs WHERE name = 'MerchantInfo'");
    return query.executeStep() ? query.getColumn(0).getString() : "";
  }

  // platform_ is declared before service_, and members initialize in declaration order, so the
  // fake is started by the time service_ reads its base URL.
  PlatformFake platform_;
  RunningService service_{StartedPlatform(platform_).base_url()};
};

// Each target lacks a non-empty secret or key. In the last one the later "secret=x" does not
// count, because only the first value is read. The service must refuse before contacting the
// platform and store nothing.
TEST_F(PlatformApiTest, MissingCredentialsAreRefusedWithoutCallingThePlatform) {
  for (const char* target : {"/api/pl/merchant/info?secret=app-secret-1&key=", "/api/pl/merchant/info?key=app-key-1",
                             "/api/pl/merchant/info", "/api/pl/merchant/info?secret=&key=&secret=x"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(service_.Get(target).body,
              (Json{{"code", 400}, {"data", nullptr}, {"msg", "参数缺失。"}, {"status", "fail"}}));
  }
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_EQ(MerchantRecord(), "");
}

TEST_F(PlatformApiTest, AuthenticationStoresTheSealedRecordAndAnswersPlainValues) {
  // With tokens required, the dishes call made before authentication shows that no token is held
  // yet.
  platform_.RequireToken(true);
  platform_.SetData(PlatformFake::kDishesPath, Json::parse(R"([{"id":501,"name":"鱼","stock":3}])"));
  EXPECT_EQ(service_.Get("/api/pl/dishes/list").msg(), "invalid open-token");  // no credentials yet

  ::testing::internal::CaptureStdout();
  // The duplicate secret checks that only the first value is sent on to the platform.
  ApiReply reply = service_.Get("/api/pl/merchant/info?secret=app-secret-1&key=app-key-1&secret=other");
  std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(reply.code(), 200) << reply.body.dump();
  // The reply gives the credentials and token in plain text, even though the stored copy is
  // sealed.
  EXPECT_EQ(reply.data(), (Json{{"secret", "app-secret-1"}, {"key", "app-key-1"}, {"token", "token-1"},
                                {"merchant_id", "8801"}, {"merchant_name", "示例餐厅"}}));
  auto auth = platform_.requests_to(PlatformFake::kAuthPath);
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].query.at("secret"), "app-secret-1");  // the first value counts
  EXPECT_EQ(auth[0].query.at("key"), "app-key-1");

  // The request log names the path, never the query with the credentials.
  EXPECT_THAT(log, HasSubstr("/api/pl/merchant/info"));
  EXPECT_THAT(log, Not(HasSubstr("app-secret-1")));
  EXPECT_THAT(log, Not(HasSubstr("secret=")));

  // The stored record must not hold the secret or the token in clear text, while the merchant name
  // stays readable.
  std::string record = MerchantRecord();
  ASSERT_FALSE(record.empty());
  EXPECT_THAT(record, Not(HasSubstr("app-secret-1")));
  EXPECT_THAT(record, Not(HasSubstr("token-1")));
  EXPECT_THAT(record, HasSubstr("示例餐厅"));

  // The new token is in use at once.
  ApiReply dishes = service_.Get("/api/pl/dishes/list");
  ASSERT_EQ(dishes.code(), 200) << dishes.body.dump();
  EXPECT_EQ(dishes.data(), Json::parse(R"([{"id":501,"name":"鱼","stock":3}])"));
  // The dishes request carried the newly issued token, so authentication takes effect without a
  // restart.
  EXPECT_EQ(platform_.requests_to(PlatformFake::kDishesPath).back().open_token, "token-1");
}

// Three failures: the platform refuses the credentials and its message is passed on, the store
// refuses the insert and the trigger's text surfaces, and the platform is unreachable. None of
// them leaves a record.
TEST_F(PlatformApiTest, RefusedOrUnstorableAuthenticationFails) {
  ApiReply wrong = service_.Get("/api/pl/merchant/info?secret=nope&key=app-key-1");
  EXPECT_EQ(wrong.body, (Json{{"code", 400}, {"data", nullptr}, {"msg", "app key or app secret is wrong"}, {"status", "fail"}}));
  EXPECT_EQ(MerchantRecord(), "");

  // The trigger aborts every insert into app_configs, so the platform accepts the credentials but
  // the record cannot be kept.
  service_.Sql().exec("CREATE TRIGGER refuse BEFORE INSERT ON app_configs BEGIN SELECT RAISE(ABORT, 'record refused'); END");
  ApiReply unstored = service_.Get("/api/pl/merchant/info?secret=app-secret-1&key=app-key-1");
  EXPECT_EQ(unstored.code(), 400);
  EXPECT_THAT(unstored.msg(), HasSubstr("record refused"));
  EXPECT_EQ(MerchantRecord(), "");

  platform_.Stop();
  ApiReply down = service_.Get("/api/pl/merchant/info?secret=app-secret-1&key=app-key-1");
  EXPECT_EQ(down.code(), 400);
  EXPECT_FALSE(down.msg().empty());
}

// Lists come back in the platform's order, not sorted by id.
TEST_F(PlatformApiTest, CatalogueListsPassThroughInThePlatformsOrder) {
  platform_.SetData(PlatformFake::kDishesPath, Json::parse(R"([{"id":7,"name":"b","stock":1},{"id":3,"name":"a","stock":0}])"));
  platform_.SetData(PlatformFake::kDevicesPath, Json::parse(R"([
      {"name":"pad","uuid":"u1","data":"","info":{"device_id":12,"status":1,"remark":"","table_number":7}},
      {"name":"pad2","uuid":"u2","data":"","info":{"device_id":11,"status":0,"remark":"吧台","table_number":0}}])"));
  platform_.SetData(PlatformFake::kSeatsPath, Json::parse(R"([{"id":31,"status":0,"table_number":3,"remark":"窗边"}])"));

  EXPECT_EQ(service_.Get("/api/pl/dishes/list").data(),
            Json::parse(R"([{"id":7,"name":"b","stock":1},{"id":3,"name":"a","stock":0}])"));
  // Devices answer only the info object of each platform entry; name, uuid and data are dropped.
  EXPECT_EQ(service_.Get("/api/pl/devices/list").data(),
            Json::parse(R"([{"device_id":12,"status":1,"remark":"","table_number":7},
                            {"device_id":11,"status":0,"remark":"吧台","table_number":0}])"));
  // Seats are reshaped into the device form: the seat id becomes device_id.
  EXPECT_EQ(service_.Get("/api/pl/seats/list").data(),
            Json::parse(R"([{"device_id":31,"status":0,"remark":"窗边","table_number":3}])"));
  auto client = service_.Client();
  // The raw body is checked because Json equality ignores key order; the text must list device_id,
  // status, remark and table_number in that order.
  auto raw = client.Get("/api/pl/seats/list");
  ASSERT_TRUE(raw);
  EXPECT_THAT(raw->body, HasSubstr(R"({"device_id":31,"status":0,"remark":"窗边","table_number":3})"));

  // Empty lists: the dishes answer [], devices and seats count as missing.
  for (const char* path : {PlatformFake::kDishesPath, PlatformFake::kDevicesPath, PlatformFake::kSeatsPath})
    platform_.SetData(path, Json::array());
  EXPECT_EQ(service_.Get("/api/pl/dishes/list").body, Json::parse(R"({"code":200,"data":[],"status":"ok"})"));
  EXPECT_EQ(service_.Get("/api/pl/devices/list").msg(), "设备数据同步失败");
  EXPECT_EQ(service_.Get("/api/pl/seats/list").msg(), "客位数据同步失败");

  // A failing query passes its text on.
  for (const char* path : {PlatformFake::kDishesPath, PlatformFake::kDevicesPath, PlatformFake::kSeatsPath}) {
    // The failure sits inside an HTTP 200 reply, so the service must read the envelope's code
    // rather than the HTTP status, and pass the message on.
    platform_.SetReply(path, {.status = 200, .body = PlatformFake::Envelope(500, std::nullopt, "服务繁忙")});
  }
  for (const char* path : {"/api/pl/dishes/list", "/api/pl/devices/list", "/api/pl/seats/list"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(service_.Get(path).body, (Json{{"code", 400}, {"data", nullptr}, {"msg", "服务繁忙"}, {"status", "fail"}}));
  }
}

}  // namespace
}  // namespace pelora::testing
