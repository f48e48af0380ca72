// The platform client's conventions, the merchant's credentials and the catalogue queries, against
// a fake platform on 127.0.0.1 and the real store file.
#include "gateway/platform_gateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/secrets.h"
#include "fakes/platform_fake.h"
#include "gateway/merchant_record.h"
#include "models/config_records.h"
#include "support/test_env.h"

namespace pelora::gateway {
namespace {

using Fake = pelora::testing::PlatformFake;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Typed credentials (only key and secret count) and a record carrying only a token.
MerchantInfo Typed(const std::string& key, const std::string& secret) {
  // Only key and secret are set; every other field keeps its default.
  MerchantInfo info;
  info.key = key;
  info.secret = secret;
  return info;
}

MerchantInfo WithToken(const std::string& token) {
  MerchantInfo info;
  info.token = token;
  return info;
}

// The key file is pointed into the temp directory, and any cached key is forgotten. Each test thus
// seals with a key of its own, and TearDown undoes both so later tests start clean.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PELORA_KEY_FILE", (dir_.path() / "secret.key").c_str(), 1);
    secrets::ForgetKeyForTests();
    ASSERT_TRUE(platform_.Start());
    auto opened = models::Store::Open(dir_.path() / "database.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = *opened;
  }

  void TearDown() override {
    ::unsetenv("PELORA_KEY_FILE");
    secrets::ForgetKeyForTests();
  }

  std::unique_ptr<PlatformGateway> Make(const std::string& base_url) {
    GatewaySettings settings;
    settings.base_url = base_url;
    settings.timeouts = {5000ms, 20000ms};
    return std::make_unique<PlatformGateway>(store_, current_, settings);
  }
  std::unique_ptr<PlatformGateway> Make() { return Make(platform_.base_url()); }

  // The open-token of the last request to `path` ("<none>" when the header was not sent).
  std::string LastToken(const std::string& path) {
    auto requests = platform_.requests_to(path);
    if (requests.empty()) return "<no request>";
    return requests.back().open_token.value_or("<none>");
  }

  pelora::testing::TempDir dir_;
  Fake platform_;
  std::shared_ptr<models::Store> store_;
  std::shared_ptr<drives::CurrentDriver> current_ = std::make_shared<drives::CurrentDriver>();
};

// ---- Conventions ----------------------------------------------------------------------------

TEST_F(GatewayTest, TrailingSlashesOfTheBaseUrlAreDropped) {
  // Each suffix, including several slashes, must produce exactly one GET to "/api/open/dishes".
  for (std::string suffix : {"", "/", "///"}) {
    SCOPED_TRACE(suffix);
    platform_.ClearRequests();
    auto gateway = Make(platform_.base_url() + suffix);
    auto dishes = gateway->GetDishesList();
    ASSERT_TRUE(dishes) << dishes.error().text();
    auto requests = platform_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/open/dishes");
  }
}

// Success depends only on the JSON "code": the HTTP status is ignored, and the code may be a
// number or a numeric string. Other codes fail with the message text, or an empty text. A missing
// or null "data" gives the decoder text "unexpected end of JSON input", and wrong shapes give some
// non-empty text.
TEST_F(GatewayTest, RepliesAreJudgedByTheirCodeAlone) {
  struct Case {
    std::string name;
    int http_status;
    std::string body;
    bool ok;
    std::string error;  // "<any>": some non-empty decoder text
  };
  const std::string list = R"([{"id":1,"name":"鱼","stock":3}])";
  const Case cases[] = {
      {"code 200", 200, R"({"code":200,"data":)" + list + R"(,"message":"ok"})", true, ""},
      {"code as string", 200, R"({"code":"200","data":)" + list + "}", true, ""},
      {"HTTP 500 with code 200", 500, R"({"code":200,"data":)" + list + "}", true, ""},
      {"other code", 200, R"({"code":401,"data":)" + list + R"(,"message":"invalid open-token"})", false,
       "invalid open-token"},
      {"other code as string", 200, R"({"code":"500","message":"busy"})", false, "busy"},
      {"code not numeric", 200, R"({"code":"200x","data":[],"message":"odd"})", false, "odd"},
      {"code missing", 200, R"({"data":[],"message":""})", false, ""},
      {"code missing, no message", 200, R"({"data":[]})", false, ""},
      {"not JSON", 502, "<html>Bad Gateway</html>", false, ""},
      {"data missing", 200, R"({"code":200})", false, "unexpected end of JSON input"},
      {"data null", 200, R"({"code":200,"data":null})", false, "unexpected end of JSON input"},
      {"data an object", 200, R"({"code":200,"data":{"id":1}})", false, "<any>"},
      {"data a string holding a list", 200, R"({"code":200,"data":"[]"})", false, "<any>"},
      {"entry of the wrong type", 200, R"({"code":200,"data":[{"id":"one"}]})", false, "<any>"},
  };
  auto gateway = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same gateway is reused; only the scripted reply changes from case to case.
    platform_.SetReply(Fake::kDishesPath, {.status = c.http_status, .body = c.body});
    auto dishes = gateway->GetDishesList();
    if (c.ok) {
      ASSERT_TRUE(dishes) << dishes.error().text();
      ASSERT_EQ(dishes->size(), 1u);
      EXPECT_EQ((*dishes)[0].id, 1);
      EXPECT_EQ((*dishes)[0].name, "鱼");
      EXPECT_EQ((*dishes)[0].stock, 3);
    } else if (c.error == "<any>") {
      ASSERT_FALSE(dishes);
      EXPECT_FALSE(dishes.error().text().empty());
    } else {
      ASSERT_FALSE(dishes);
      EXPECT_EQ(dishes.error().text(), c.error);
    }
  }
}

// Nothing listens on the free port, so each call fails at the transport level. The error for the
// credential call must not echo the secret.
TEST_F(GatewayTest, UnreachablePlatformFailsWithTheTransportError) {
  auto gateway = Make("http://127.0.0.1:" + std::to_string(pelora::testing::FreePort()));
  auto dishes = gateway->GetDishesList();
  ASSERT_FALSE(dishes);
  EXPECT_FALSE(dishes.error().text().empty());
  auto info = gateway->GetMerchantInfo(Typed("k", "s"));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text().find("s&"), std::string::npos) << "the secret must not show";
}

// ---- Merchant credentials -------------------------------------------------------------------

TEST_F(GatewayTest, AuthenticationNeedsKeyAndSecretAndSendsNothingWithout) {
  // No credentials, an empty secret or an empty key each fail with the same text, before any
  // request is sent.
  auto gateway = Make();
  for (const std::optional<MerchantInfo>& typed :
       {std::optional<MerchantInfo>(), std::optional(Typed("k", "")),
        std::optional(Typed("", "s"))}) {
    auto info = gateway->GetMerchantInfo(typed);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text(), "app secret is null");
  }
  EXPECT_TRUE(platform_.requests().empty());
}

// Before any authentication, requests carry no open-token header.
TEST_F(GatewayTest, AuthenticationReadsTheReplyAndTheNextRequestsCarryTheNewToken) {
  auto gateway = Make();
  ASSERT_TRUE(gateway->GetSeatsList());
  EXPECT_EQ(LastToken(Fake::kSeatsPath), "<none>");

  platform_.SetAccount({.key = "k&1", .secret = "s ecret/=", .token = "tok-A", .merchant = {{"merchant_id", 8801}, {"name", "示例餐厅"}}});
  // The key and secret hold '&', a space, '/' and '='; the fake must receive them decoded and
  // intact. The token typed in here is ignored, and the reply's token is used.
  auto info = gateway->GetMerchantInfo([] { auto typed = Typed("k&1", "s ecret/="); typed.token = "ignored"; return typed; }());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->secret, "s ecret/=");
  EXPECT_EQ(info->key, "k&1");
  EXPECT_EQ(info->token, "tok-A");
  // The numeric merchant_id 8801 comes back as text.
  EXPECT_EQ(info->merchant_id, "8801");
  EXPECT_EQ(info->merchant_name, "示例餐厅");
  auto auth = platform_.requests_to(Fake::kAuthPath);
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].query, (std::map<std::string, std::string>{{"key", "k&1"}, {"secret", "s ecret/="}}));
  EXPECT_EQ(auth[0].open_token, std::nullopt);

  ASSERT_TRUE(gateway->GetDishesList());
  EXPECT_EQ(LastToken(Fake::kDishesPath), "tok-A");
  // Authentication does not write the record: the caller stores it.
  EXPECT_EQ(models::GetConfigData(*store_, "MerchantInfo").value_or("?"), "");

  // A refused authentication keeps the token in force.
  auto refused = gateway->GetMerchantInfo(Typed("k&1", "wrong"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "app key or app secret is wrong");
  ASSERT_TRUE(gateway->GetOrdersList());
  EXPECT_EQ(LastToken(Fake::kOrdersPath), "tok-A");
}

// Each case sets a different merchant object on the same account: null, text values, a number
// beyond 32 bits with a null name, and an empty object. Missing or null values read as "".
TEST_F(GatewayTest, AuthenticationReadsEveryValueAsText) {
  struct Case {
    Json merchant;
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {nullptr, "", ""},
      {{{"merchant_id", "M-7"}, {"name", "店"}}, "M-7", "店"},
      {{{"merchant_id", 12345678901234}, {"name", nullptr}}, "12345678901234", ""},
      {Json::object(), "", ""},
  };
  auto gateway = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.merchant.dump());
    platform_.SetAccount({.key = "k", .secret = "s", .token = "t", .merchant = c.merchant});
    auto info = gateway->GetMerchantInfo(Typed("k", "s"));
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->merchant_id, c.id);
    EXPECT_EQ(info->merchant_name, c.name);
  }
  // Numbers where texts are expected still read as their digits.
  platform_.SetReply(Fake::kAuthPath, {.body = R"({"code":200,"data":{"app_key":7,"app_secret":"s","app_token":99}})"});
  auto info = gateway->GetMerchantInfo(Typed("k", "s"));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->key, "7");
  EXPECT_EQ(info->token, "99");
}

// Encoding seals the secret and the token, so neither appears in plain text. It keeps key and
// merchant name readable and writes the keys in a fixed order. Decoding restores the originals,
// and loading from the store puts the token on the next request.
TEST_F(GatewayTest, StoredCredentialsAreSealedAndLoadedAtStart) {
  MerchantInfo info{.secret = "app-secret-XYZ", .key = "key-1", .token = "token-XYZ", .merchant_id = "8801",
                    .merchant_name = "示例餐厅"};
  auto stored = EncodeMerchantRecord(info);
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->find("app-secret-XYZ"), std::string::npos);
  EXPECT_EQ(stored->find("token-XYZ"), std::string::npos);
  Json record = Json::parse(*stored);
  std::vector<std::string> keys;
  nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(*stored);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"secret", "key", "token", "merchant_id", "merchant_name"}));
  EXPECT_TRUE(secrets::IsSealed(record["secret"].get<std::string>()));
  EXPECT_EQ(record["key"], "key-1");
  EXPECT_EQ(record["merchant_name"], "示例餐厅");

  auto decoded = DecodeMerchantRecord(*stored);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->secret, "app-secret-XYZ");
  EXPECT_EQ(decoded->token, "token-XYZ");
  EXPECT_EQ(decoded->merchant_id, "8801");

  ASSERT_TRUE(models::SetConfigData(*store_, "MerchantInfo", *stored));
  auto gateway = Make();
  gateway->LoadMerchantInfo();
  ASSERT_TRUE(gateway->GetDishesList());
  EXPECT_EQ(LastToken(Fake::kDishesPath), "token-XYZ");
}

// The cases share one store and overwrite the same "MerchantInfo" row. "no record" runs first,
// while no row exists yet. Unreadable or wrongly shaped records leave no token, while an unsealed
// record is still accepted.
TEST_F(GatewayTest, LoadingTheRecordAtStart) {
  struct Case {
    std::string name;
    std::optional<std::string> record;  // nullopt: no row at all
    std::string token;                  // what the next request carries
  };
  const Case cases[] = {
      {"no record", std::nullopt, "<none>"},
      {"empty record", "", "<none>"},
      {"not JSON", "{oops", "<none>"},
      {"wrong shape", R"({"token":5})", "<none>"},
      {"plain record of an older install", R"({"secret":"s","key":"k","token":"plain-tok","merchant_id":"1","merchant_name":"n"})",
       "plain-tok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record) {
      ASSERT_TRUE(models::SetConfigData(*store_, "MerchantInfo", *c.record));
    }
    auto gateway = Make();
    gateway->LoadMerchantInfo();
    ASSERT_TRUE(gateway->GetDishesList());
    EXPECT_EQ(LastToken(Fake::kDishesPath), c.token);
  }
}

TEST_F(GatewayTest, AnEmptyTokenReplacesTheOldOne) {
  auto gateway = Make();
  // A record passed in directly sets the token without touching the store. The stored record with
  // an empty token is loaded afterwards.
  gateway->LoadMerchantInfo(WithToken("old-token"));
  ASSERT_TRUE(models::SetConfigData(*store_, "MerchantInfo", R"({"secret":"s","key":"k","token":""})"));
  gateway->LoadMerchantInfo();
  ASSERT_TRUE(gateway->GetDishesList());
  // The header goes out with an empty value; the fake's server library reports such a header as
  // absent, so both readings are accepted here. What matters: the old token is gone.
  std::string token = LastToken(Fake::kDishesPath);
  EXPECT_TRUE(token == "" || token == "<none>") << token;
}

TEST_F(GatewayTest, EveryRequestCarriesTheOldOrTheNewTokenWhole) {
  auto gateway = Make();
  gateway->LoadMerchantInfo(WithToken(std::string(200, 'a')));
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; i < 200; ++i)
      gateway->LoadMerchantInfo(WithToken(std::string(200, i % 2 ? 'a' : 'b')));
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) (void)gateway->GetDishesList();
    });
  for (auto& reader : readers) reader.join();
  swapper.join();
  std::set<std::string> seen;
  for (const auto& request : platform_.requests()) seen.insert(request.open_token.value_or("<none>"));
  for (const auto& token : seen) EXPECT_TRUE(token == std::string(200, 'a') || token == std::string(200, 'b')) << token;
}

// ---- Catalogue queries ----------------------------------------------------------------------

TEST_F(GatewayTest, EmptyListsAreAListForDishesAndMissingForDevicesAndSeats) {
  // With nothing scripted, dishes come back as an empty list, while devices and seats come back
  // without a value. Each list is fetched once with no query string.
  auto gateway = Make();
  auto dishes = gateway->GetDishesList();
  ASSERT_TRUE(dishes) << dishes.error().text();
  EXPECT_TRUE(dishes->empty());
  auto devices = gateway->GetDeviceList();
  ASSERT_TRUE(devices) << devices.error().text();
  EXPECT_FALSE(devices->has_value());
  auto seats = gateway->GetSeatsList();
  ASSERT_TRUE(seats) << seats.error().text();
  EXPECT_FALSE(seats->has_value());
  for (const char* path : {Fake::kDishesPath, Fake::kDevicesPath, Fake::kSeatsPath}) {
    auto requests = platform_.requests_to(path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, path) << "no query parameters";
  }
}

// A device keeps only the four known fields from "info" and drops "extra". A device without "info"
// gets zeros and "". A seat's id becomes device_id, "ID" and "Remark" are read like "id" and
// "remark", and unknown keys are ignored.
TEST_F(GatewayTest, DevicesHandOnTheirInfoAndSeatsBecomeDevices) {
  platform_.SetData(Fake::kDevicesPath,
                    Json::array({{{"name", "pad-1"}, {"uuid", "u-1"}, {"data", "x"},
                                  {"info", {{"device_id", 5}, {"status", 1}, {"remark", "门口"}, {"table_number", 8}, {"extra", true}}}},
                                 {{"name", "pad-2"}, {"uuid", "u-2"}}}));
  platform_.SetData(Fake::kSeatsPath, Json::array({{{"id", 12}, {"status", 0}, {"table_number", 3}, {"remark", ""}},
                                                   {{"ID", 13}, {"Remark", "包间"}, {"unknown", [] { return Json::array(); }()}}}));
  auto gateway = Make();
  auto devices = gateway->GetDeviceList();
  ASSERT_TRUE(devices) << devices.error().text();
  ASSERT_TRUE(devices->has_value());
  EXPECT_EQ(json::EncodeText(**devices),
            R"([{"device_id":5,"status":1,"remark":"门口","table_number":8},{"device_id":0,"status":0,"remark":"","table_number":0}])");
  auto seats = gateway->GetSeatsList();
  ASSERT_TRUE(seats) << seats.error().text();
  ASSERT_TRUE(seats->has_value());
  EXPECT_EQ(json::EncodeText(**seats),
            R"([{"device_id":12,"status":0,"remark":"","table_number":3},{"device_id":13,"status":0,"remark":"包间","table_number":0}])");
}

// A non-200 code on either list fails with the platform's message as the error text.
TEST_F(GatewayTest, FailedCatalogueQueriesGiveNoList) {
  auto gateway = Make();
  for (const char* path : {Fake::kDevicesPath, Fake::kSeatsPath})
    platform_.SetReply(path, {.status = 200, .body = R"({"code":403,"message":"no access"})"});
  auto devices = gateway->GetDeviceList();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().text(), "no access");
  auto seats = gateway->GetSeatsList();
  ASSERT_FALSE(seats);
  EXPECT_EQ(seats.error().text(), "no access");
}

}  // namespace
}  // namespace pelora::gateway
