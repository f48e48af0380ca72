// The Jiacheng Cloud v1 driver against a fake POS on 127.0.0.1.
#include "drives/bssoft/drives_bssoft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json_codec.h"
#include "drives/bssoft/bssoft_records.h"
#include "fakes/jiacheng_fake.h"

namespace pelora::drives::bssoft {
namespace {

using testing::JiachengFake;
using Fake = JiachengFake;

// Shorthands for the fake's endpoint paths, compared in order against the path list that the fake
// records.
constexpr const char* kTenant = Fake::kTenantPath;
constexpr const char* kToken = Fake::kTokenPath;
constexpr const char* kEnter = Fake::kEnterClassPath;
constexpr const char* kSeats = Fake::kSeatRecordsPath;
constexpr const char* kItems = Fake::kItemListPath;
constexpr const char* kAddOrder = Fake::kAddOrderPath;

// GetConfig returns this for a driver with no configuration: every field present and empty, in the
// order server, tenant_code, appid, secret, pos_id.
constexpr const char* kEmptyTemplate = R"({"server":"","tenant_code":"","appid":"","secret":"","pos_id":""})";
// TestConfig returns exactly this text on success: three lines, each ending in a newline.
constexpr const char* kReport =
    "【getConfigObj】配置格式认证通过。\n【getAccessToken】AccessToken 校验成功。\n【成功】配置测试通过。\n";

// Name and package that GetDriverInfo reports back.
const DriverInfo kInfo{"佳成云v1", "bssoft1"};

// ordered_json keeps keys in insertion order, so the dumped text is byte for byte what GetConfig
// should return for it.
std::string ConfigFor(const std::string& server, const std::string& pos_id = "P01",
                      const std::string& secret = "s3cret") {
  nlohmann::ordered_json config = {{"server", server}, {"tenant_code", "T100"}, {"appid", "app-1"},
                                   {"secret", secret}, {"pos_id", pos_id}};
  return config.dump();
}

// Gives empty text when the request carried no access_token query parameter.
std::string TokenOf(const Fake::Request& request) {
  auto it = request.query.find("access_token");
  return it == request.query.end() ? "" : it->second;
}

class BssoftDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pos_.Start());
    // The third field is the table's bill id. T2 has none, which the order tests use for a table
    // without an open bill.
    pos_.SetSeats({{"T1", "一号桌", "A100"}, {"T2", "二号桌", ""}});
    pos_.SetItems({{"D1", "酸菜鱼"}, {"D2", "米饭"}});
  }

  // The clock reads now_, so tests move time by adding to it. Tests that stall the fake shorten
  // the second timeout to 500 ms so requests fail fast.
  DriverSettings Settings(HttpTimeouts timeouts = {std::chrono::seconds(5), std::chrono::seconds(20)}) {
    return DriverSettings{[this] { return now_.load(); }, timeouts};
  }

  std::shared_ptr<DriverApp> Make(const std::string& config) { return MakeDriver(kInfo, config, Settings()); }

  // A driver for the fake, prepared; the fake's record starts empty afterwards.
  std::shared_ptr<DriverApp> Prepared() {
    auto driver = Make(ConfigFor(pos_.base_url()));
    auto status = driver->InitDrivesApp();
    EXPECT_TRUE(status) << status.error().text();
    // Clearing here means each test's path checks cover only the requests that the test itself
    // causes.
    pos_.ClearRequests();
    return driver;
  }

  // Starts at second 1,700,000,000. It is atomic because the clock lambda can be read from several
  // threads at once, as in the concurrency test.
  std::atomic<int64_t> now_{1'700'000'000};
  Fake pos_;
};

using Paths = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// What goes over the wire.

TEST_F(BssoftDriverTest, PreparationSignsInWithExactRequestShapes) {
  auto driver = Make(ConfigFor(pos_.base_url()));
  ASSERT_TRUE(driver->InitDrivesApp());

  auto seen = pos_.requests();
  // Preparation is exactly three POSTs in this order: tenant lookup, token, then enter class with
  // the till id.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(pos_.paths(), (Paths{kTenant, kToken, kEnter}));
  for (const auto& request : seen) EXPECT_EQ(request.method, "POST");

  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].body, R"({"tenantcode":"T100"})");
  EXPECT_TRUE(seen[0].query.empty());

  EXPECT_EQ(seen[1].content_type, "application/json");
  // SOB-7 is not in the configuration, so the driver takes it from the fake's earlier tenant
  // reply.
  EXPECT_EQ(seen[1].body, R"({"appid":"app-1","secret":"s3cret","sobid":"SOB-7"})");
  EXPECT_TRUE(seen[1].query.empty());

  // Only the enter-class call is form-encoded and carries the token in its query string.
  EXPECT_EQ(seen[2].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[2].body, "posrecord.id=P01");
  EXPECT_EQ(seen[2].query, (std::map<std::string, std::string>{{"access_token", "tok-1"}}));
}

TEST_F(BssoftDriverTest, ListsTablesAndDishesWithTheCachedToken) {
  auto driver = Prepared();

  auto points = driver->GetPointList();
  ASSERT_TRUE(points) << points.error().text();
  ASSERT_EQ(points->size(), 2u);
  EXPECT_EQ((*points)[0].id, "T1");
  EXPECT_EQ((*points)[0].name, "一号桌");
  EXPECT_EQ((*points)[1].id, "T2");
  EXPECT_EQ((*points)[1].name, "二号桌");

  auto dishes = driver->GetDishesList();
  ASSERT_TRUE(dishes) << dishes.error().text();
  ASSERT_EQ(dishes->size(), 2u);
  EXPECT_EQ((*dishes)[0].id, "D1");
  EXPECT_EQ((*dishes)[0].name, "酸菜鱼");
  EXPECT_EQ((*dishes)[1].id, "D2");
  for (const auto& dish : *dishes) EXPECT_EQ(dish.count, 0);

  auto seen = pos_.requests();
  // Both lists reuse the tok-1 that Prepared cached, so no sign-in requests come first.
  EXPECT_EQ(pos_.paths(), (Paths{kSeats, kItems}));
  for (const auto& request : seen) {
    EXPECT_EQ(TokenOf(request), "tok-1");
    EXPECT_EQ(request.body, "");  // the lists are asked for without a body
  }

  // Empty lists from the POS give empty results, not errors.
  pos_.SetSeats({});
  pos_.SetItems({});
  auto no_points = driver->GetPointList();
  ASSERT_TRUE(no_points);
  EXPECT_TRUE(no_points->empty());
  auto no_dishes = driver->GetDishesList();
  ASSERT_TRUE(no_dishes);
  EXPECT_TRUE(no_dishes->empty());
}

TEST_F(BssoftDriverTest, TrailingSlashesInServerGiveTheSameAddresses) {
  // One or three trailing slashes on the server give the same request paths as none.
  for (const char* suffix : {"/", "///"}) {
    pos_.ClearRequests();
    auto driver = Make(ConfigFor(pos_.base_url() + suffix));
    ASSERT_TRUE(driver->InitDrivesApp()) << suffix;
    ASSERT_TRUE(driver->GetPointList()) << suffix;
    EXPECT_EQ(pos_.paths(), (Paths{kTenant, kToken, kEnter, kSeats})) << suffix;
  }
}

// ---------------------------------------------------------------------------------------------
// The token cache.

TEST_F(BssoftDriverTest, CachedTokenServesUntilTheExpirySecondItself) {
  // With a 100-second lifetime and the clock at 1,700,000,000, tok-1 expires at 1,700,000,100. At
  // +99 it still serves, and at +100 it counts as expired.
  pos_.SetExpiresIn(100);
  auto driver = Prepared();  // token tok-1, expiring at now + 100

  now_ += 99;
  ASSERT_TRUE(driver->GetPointList());
  EXPECT_EQ(pos_.paths(), (Paths{kSeats}));
  EXPECT_EQ(TokenOf(pos_.requests()[0]), "tok-1");

  pos_.ClearRequests();
  now_ += 1;  // the expiry second: expired
  ASSERT_TRUE(driver->GetPointList());
  // An expired token repeats the whole sign-in, enter class included, before the request that was
  // asked for.
  EXPECT_EQ(pos_.paths(), (Paths{kTenant, kToken, kEnter, kSeats}));
  EXPECT_EQ(TokenOf(pos_.requests()[2]), "tok-2");
  EXPECT_EQ(TokenOf(pos_.requests()[3]), "tok-2");
}

TEST_F(BssoftDriverTest, TokenWithoutLifetimeServesOnlyTheCallThatFetchedIt) {
  // An expires_in of 0 makes each token expire the second it is fetched, so every call signs in
  // again and takes the next number.
  pos_.SetExpiresIn(0);
  auto driver = Prepared();  // tok-1, already expired

  ASSERT_TRUE(driver->GetPointList());
  EXPECT_EQ(pos_.paths(), (Paths{kTenant, kToken, kEnter, kSeats}));
  EXPECT_EQ(TokenOf(pos_.requests()[3]), "tok-2");

  pos_.ClearRequests();
  ASSERT_TRUE(driver->GetDishesList());
  EXPECT_EQ(pos_.paths(), (Paths{kTenant, kToken, kEnter, kItems}));
  EXPECT_EQ(TokenOf(pos_.requests()[3]), "tok-3");
}

// The error quotes the raw enter-class reply after a fixed prefix.
TEST_F(BssoftDriverTest, EnterClassRefusalFailsOnceAndTheTokenStaysCached) {
  const std::string refusal = R"({"status":"0","message":"班次未开"})";
  pos_.SetOverride(kEnter, {200, "application/json", refusal});
  auto driver = Make(ConfigFor(pos_.base_url()));

  auto status = driver->InitDrivesApp();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "use posrecord err " + refusal);

  pos_.ClearRequests();
  // The token was cached before enter class ran, so while tok-1 lives a refused enter class does
  // not force a new sign-in.
  auto points = driver->GetPointList();
  ASSERT_TRUE(points) << points.error().text();
  EXPECT_EQ(pos_.paths(), (Paths{kSeats}));  // no second enter class for the same token
  EXPECT_EQ(TokenOf(pos_.requests()[0]), "tok-1");
}

TEST_F(BssoftDriverTest, EnterClassStatusIsReadLoosely) {
  struct Case {
    const char* reply;
    bool succeeds;
  };
  // Status 1 passes whether it is a number or a string. Status 0, a missing status and a non-JSON
  // body all fail, and each error quotes the raw body.
  const Case cases[] = {
      {R"({"status":1})", true},
      {R"({"status":"1"})", true},
      {R"({"status":0})", false},
      {R"({"message":"no status"})", false},
      {"<html>500 Internal Server Error</html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    pos_.SetOverride(kEnter, {200, "application/json", c.reply});
    // A fresh driver for each case, so no token cached in an earlier case is carried over.
    auto status = Make(ConfigFor(pos_.base_url()))->InitDrivesApp();
    if (c.succeeds) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), std::string("use posrecord err ") + c.reply);
    }
  }
}

TEST_F(BssoftDriverTest, EnterClassRequestErrorIsReturnedUnloggedAndTheTokenStaysCached) {
  auto driver = MakeDriver(kInfo, ConfigFor(pos_.base_url()),
                           Settings({std::chrono::seconds(5), std::chrono::milliseconds(500)}));
  pos_.SetDelay(std::chrono::seconds(30), kEnter);  // longer than the driver waits
  ::testing::internal::CaptureStdout();
  auto status = driver->InitDrivesApp();
  std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().text().empty());
  // The error must not reveal the token that was carried in the query string.
  EXPECT_EQ(status.error().text().find("tok-1"), std::string::npos) << status.error().text();
  EXPECT_EQ(log, "");

  pos_.SetDelay(std::chrono::milliseconds(0), kEnter);
  pos_.ClearRequests();
  // The token from the failed preparation is reused, so no sign-in comes before the seat request.
  ASSERT_TRUE(driver->GetPointList());
  EXPECT_EQ(pos_.paths(), (Paths{kSeats}));
  EXPECT_EQ(TokenOf(pos_.requests()[0]), "tok-1");
}

TEST_F(BssoftDriverTest, TokenReplyWithoutTokenFailsAndKeepsTheCache) {
  pos_.SetExpiresIn(100);
  auto driver = Prepared();  // tok-1 until now + 100

  // At +100 tok-1 has expired, and from here the fake answers the token request without any token.
  now_ += 100;
  pos_.SetOmitAccessToken(true);
  auto failed = driver->GetPointList();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "drives Bssoft AccessToken get err");
  EXPECT_EQ(pos_.paths(), (Paths{kTenant, kToken}));  // no enter class, no seat records

  // The clock set back inside tok-1's lifetime shows tok-1 is still what the cache holds.
  pos_.ClearRequests();
  now_ -= 1;
  ASSERT_TRUE(driver->GetPointList());
  EXPECT_EQ(pos_.paths(), (Paths{kSeats}));
  EXPECT_EQ(TokenOf(pos_.requests()[0]), "tok-1");
}

TEST_F(BssoftDriverTest, ConcurrentCallsAllSucceed) {
  pos_.SetExpiresIn(0);  // every call fetches its own token
  auto driver = Prepared();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j)
        if (!driver->GetPointList()) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // One token from Prepared plus one for each call gives 1 + 4 threads × 5 calls = 21.
  EXPECT_EQ(pos_.issued_tokens().size(), 21u);
}

// ---------------------------------------------------------------------------------------------
// Replies that are not what they should be.

TEST_F(BssoftDriverTest, UnreadableRepliesGiveDecodingErrorsWithALogLine) {
  struct Case {
    const char* name;
    const char* path;
    Fake::Override reply;
    bool list_call;  // true: the failure shows in GetPointList after a good preparation
  };
  // Covers non-JSON bodies and JSON of the wrong shape: an empty tenant list, a token whose
  // expires_in is a string, and seat records given as an object instead of an array.
  const Case cases[] = {
      {"html tenant page", kTenant, {500, "text/html", "<html><body>502 Bad Gateway</body></html>"}, false},
      {"tenant unknown", kTenant, {200, "application/json", R"({"status":1,"returnObj":[]})"}, false},
      {"garbage token", kToken, {200, "application/json", "\x01\x02garbage{"}, false},
      {"token of wrong kind", kToken, {200, "application/json", R"({"returnObj":{"expires_in":"soon"}})"}, false},
      {"html seat records", kSeats, {404, "text/html", "<html>Not Found</html>"}, true},
      {"seat records not a list", kSeats, {200, "application/json", R"({"returnObj":{"ID":"T1"}})"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pos_.SetOverride(c.path, c.reply);
    auto driver = Make(ConfigFor(pos_.base_url()));
    std::optional<Error> error;
    ::testing::internal::CaptureStdout();
    // The seat-record cases need a good preparation first, because only GetPointList reads that
    // path.
    if (c.list_call) {
      EXPECT_TRUE(driver->InitDrivesApp());
      auto points = driver->GetPointList();
      if (!points) error = points.error();
    } else {
      auto status = driver->InitDrivesApp();
      if (!status) error = status.error();
    }
    std::string log = ::testing::internal::GetCapturedStdout();
    // Cleared before the next case, so only one path misbehaves at a time.
    pos_.ClearOverride(c.path);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->text().empty());
    // Each decoding failure writes exactly one log line: a fixed prefix, then the returned error
    // text, then a newline.
    EXPECT_EQ(log, "【调试】解析信息失败 " + error->text() + "\n");
  }
}

TEST_F(BssoftDriverTest, RequestErrorsNeverShowTheToken) {
  auto driver = MakeDriver(kInfo, ConfigFor(pos_.base_url()),
                           Settings({std::chrono::seconds(5), std::chrono::milliseconds(500)}));
  ASSERT_TRUE(driver->InitDrivesApp());
  // With no path given, the delay slows every request made here, so both the seat request and the
  // order time out.
  pos_.SetDelay(std::chrono::seconds(30));  // longer than the driver waits

  auto points = driver->GetPointList();
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error().text().find("tok-1"), std::string::npos) << points.error().text();
  EXPECT_EQ(points.error().text().find("access_token"), std::string::npos) << points.error().text();

  // PushOrder reports through an outcome that holds an optional error and a log text, and the log
  // must not hold the token either.
  auto pushed = driver->PushOrder("T1", {{"D1", "酸菜鱼", 1}}, "");
  ASSERT_TRUE(pushed.error);
  EXPECT_EQ(pushed.log.find("tok-1"), std::string::npos) << pushed.log;
}

TEST_F(BssoftDriverTest, SignInRequestsWithoutReplyAreLoggedAndReturned) {
  struct Case {
    const char* slow_path;
    const char* log_prefix;
    Paths sent;
  };
  // A stalled tenant lookup stops after one request and a stalled token request after two. Each
  // logs its own prefix followed by the returned error.
  const Case cases[] = {
      {kTenant, "【佳成】获取租户失败 ", {kTenant}},
      {kToken, "【佳成】获取失败 ", {kTenant, kToken}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slow_path);
    pos_.ClearRequests();
    pos_.SetDelay(std::chrono::seconds(30), c.slow_path);
    auto driver = MakeDriver(kInfo, ConfigFor(pos_.base_url()),
                             Settings({std::chrono::seconds(5), std::chrono::milliseconds(500)}));
    ::testing::internal::CaptureStdout();
    auto status = driver->InitDrivesApp();
    std::string log = ::testing::internal::GetCapturedStdout();
    pos_.SetDelay(std::chrono::milliseconds(0), c.slow_path);
    ASSERT_FALSE(status);
    EXPECT_EQ(log, c.log_prefix + status.error().text() + "\n");
    EXPECT_EQ(pos_.paths(), c.sent);
  }

  // Nobody listening at all.
  auto driver = Make(ConfigFor(pos_.base_url()));
  // The fake stops after Make but before preparation, so the connection itself fails, and that is
  // logged like a tenant failure.
  pos_.Stop();
  ::testing::internal::CaptureStdout();
  auto status = driver->InitDrivesApp();
  std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(status);
  EXPECT_EQ(log, "【佳成】获取租户失败 " + status.error().text() + "\n");
}

// ---------------------------------------------------------------------------------------------
// Orders.

TEST_F(BssoftDriverTest, PushOrderAddsTheLinesToTheOpenBill) {
  auto driver = Prepared();
  // One remark for the whole order is copied onto every line.
  auto outcome = driver->PushOrder("T1", {{"D1", "酸菜鱼", 2}, {"D2", "米饭", 1}}, "不要辣");

  // Each line carries the dish id, detailtype "0", the count, a null standard and the shared
  // remark. The outcome log shows this same array.
  const std::string items =
      R"([{"item":{"id":"D1"},"detailtype":"0","ordernums":2,"standard":null,"remark":"不要辣"},)"
      R"({"item":{"id":"D2"},"detailtype":"0","ordernums":1,"standard":null,"remark":"不要辣"}])";
  EXPECT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.log, "\n【佳成】dishItems " + items);

  auto seen = pos_.requests();
  ASSERT_EQ(pos_.paths(), (Paths{kSeats, kAddOrder}));
  EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
  // The bill id is first read from the seat records by table id. T1's bill, A100, then goes into
  // the order body.
  EXPECT_EQ(seen[0].body, "ids=T1");
  EXPECT_EQ(TokenOf(seen[0]), "tok-1");
  EXPECT_EQ(seen[1].content_type, "application/json");
  EXPECT_EQ(seen[1].body, R"({"id":"A100","itemList":)" + items + "}");
  EXPECT_EQ(TokenOf(seen[1]), "tok-1");
}

TEST_F(BssoftDriverTest, PushOrderToATableWithoutBillStillSendsTheOrder) {
  auto driver = Prepared();
  auto outcome = driver->PushOrder("T2", {{"D1", "酸菜鱼", 1}}, "");
  // T2 has no bill id, yet the order is still sent, with an empty id, instead of being refused.
  EXPECT_FALSE(outcome.error);
  ASSERT_EQ(pos_.paths(), (Paths{kSeats, kAddOrder}));
  EXPECT_EQ(pos_.requests()[1].body,
            R"({"id":"","itemList":[{"item":{"id":"D1"},"detailtype":"0","ordernums":1,"standard":null,"remark":""}]})");
}

TEST_F(BssoftDriverTest, PushOrderWithoutLinesSendsNullList) {
  auto driver = Prepared();
  // An empty line list is both sent and logged as null, not as [].
  auto outcome = driver->PushOrder("T1", {}, "空单");
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.log, "\n【佳成】dishItems null");
  ASSERT_EQ(pos_.paths(), (Paths{kSeats, kAddOrder}));
  EXPECT_EQ(pos_.requests()[1].body, R"({"id":"A100","itemList":null})");
}

TEST_F(BssoftDriverTest, PushOrderReadsTheStatusLoosely) {
  struct Case {
    const char* reply;
    bool succeeds;
  };
  // Status 1, "1" and true count as success. Status 0, "2", a missing status and HTML fail, and
  // each failure text quotes the raw reply.
  const Case cases[] = {
      {R"({"status":1})", true},
      {R"({"status":"1"})", true},
      {R"({"status":true})", true},
      {R"({"status":0,"message":"桌台已结账"})", false},
      {R"({"status":"2"})", false},
      {R"({"message":"no status"})", false},
      {"<html>500</html>", false},
  };
  auto driver = Prepared();
  const std::string log = "\n【佳成】dishItems " R"([{"item":{"id":"D1"},"detailtype":"0","ordernums":3,"standard":null,"remark":"r"}])";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    pos_.SetOverride(kAddOrder, {200, "application/json", c.reply});
    auto outcome = driver->PushOrder("T1", {{"D1", "酸菜鱼", 3}}, "r");
    if (c.succeeds) {
      EXPECT_FALSE(outcome.error);
      EXPECT_EQ(outcome.log, log);
    } else {
      const std::string error = std::string("\n【提交订单失败】PushOrder err ") + c.reply;
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->text(), error);
      // On failure the log is the usual dishItems line followed by the error text.
      EXPECT_EQ(outcome.log, log + error);
    }
  }
}

TEST_F(BssoftDriverTest, PushOrderFailsBeforeSendingWhenTheBillCannotBeRead) {
  auto driver = Prepared();
  pos_.SetOverride(kSeats, {502, "text/html", "<html>Bad Gateway</html>"});
  ::testing::internal::CaptureStdout();
  auto outcome = driver->PushOrder("T1", {{"D1", "酸菜鱼", 1}}, "");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(outcome.error);
  // A failed bill lookup stops before the order request, and the log gets a fixed prefix followed
  // by the error.
  EXPECT_EQ(outcome.log, "\n【提交订单失败】获取客位流水 ID 失败(可能是未开台) " + outcome.error->text());
  EXPECT_EQ(pos_.paths(), (Paths{kSeats}));

  // With no configuration at all, PushOrder fails at the bill lookup stage with the
  // missing-configuration error.
  auto unconfigured = Make("");
  auto nothing = unconfigured->PushOrder("T1", {{"D1", "酸菜鱼", 1}}, "");
  ASSERT_TRUE(nothing.error);
  EXPECT_EQ(nothing.error->text(), "drivesBssoft config is nil");
  EXPECT_EQ(nothing.log, "\n【提交订单失败】获取客位流水 ID 失败(可能是未开台) drivesBssoft config is nil");
}

// ---------------------------------------------------------------------------------------------
// Configuration.

TEST_F(BssoftDriverTest, ConfigurationStatesAndTheirErrors) {
  // Unconfigured: preparing fails without contact; POS calls name the missing configuration.
  auto blank = Make("");
  auto init = blank->InitDrivesApp();
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().text(), "drives Bssoft config is nil");
  auto points = blank->GetPointList();
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error().text(), "drivesBssoft config is nil");

  // Undecodable text.
  auto broken = Make(R"({"server":5})");
  // A server given as a number fails decoding. Preparation reports a generic verification error,
  // while the list calls return the decoder's own text.
  init = broken->InitDrivesApp();
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().text(), "drives Bssoft config verification failed");
  auto dishes = broken->GetDishesList();
  ASSERT_FALSE(dishes);
  EXPECT_EQ(dishes.error().text(), json::Decode<Config>(R"({"server":5})").error().text());

  // Configured but never prepared: a clear error and nothing sent.
  auto unprepared = Make(ConfigFor(pos_.base_url()));
  points = unprepared->GetPointList();
  ASSERT_FALSE(points);
  // With no InitDrivesApp, no token is cached. The call fails with a preparation error instead of
  // signing in on its own, and nothing is sent.
  EXPECT_NE(points.error().text().find("never prepared"), std::string::npos) << points.error().text();
  auto outcome = unprepared->PushOrder("T1", {{"D1", "酸菜鱼", 1}}, "");
  EXPECT_TRUE(outcome.error);
  EXPECT_TRUE(pos_.requests().empty());

  // Missing keys read as empty, unknown keys are ignored.
  auto partial = Make(R"({"server":")" + pos_.base_url() + R"(","tenant_code":"T100","extra":1})");
  init = partial->InitDrivesApp();
  ASSERT_FALSE(init);  // no appid/secret: the POS gives no token
  EXPECT_EQ(init.error().text(), "drives Bssoft AccessToken get err");
  // The missing appid and secret are sent as empty strings in the token request.
  EXPECT_EQ(pos_.requests()[1].body, R"({"appid":"","secret":"","sobid":"SOB-7"})");
}

TEST_F(BssoftDriverTest, GetConfigFillsInTheTemplateAndKeepsIt) {
  auto driver = Make("");
  // On a driver with no configuration, GetConfig stores the empty template as its configuration,
  // as the second call and the InitDrivesApp below show.
  EXPECT_EQ(driver->GetConfig(), kEmptyTemplate);
  EXPECT_EQ(driver->GetConfig(), kEmptyTemplate);
  // The template now counts as the configuration: it decodes, and the empty server fails the
  // tenant lookup with a request error (logged).
  ::testing::internal::CaptureStdout();
  auto init = driver->InitDrivesApp();
  std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(init);
  // The error now comes from a request to an empty server, not from a missing configuration.
  EXPECT_NE(init.error().text(), "drives Bssoft config is nil");
  EXPECT_EQ(log, "【佳成】获取租户失败 " + init.error().text() + "\n");

  auto configured = Make(ConfigFor(pos_.base_url()));
  // GetConfig returns the configured text unchanged.
  EXPECT_EQ(configured->GetConfig(), ConfigFor(pos_.base_url()));
  EXPECT_EQ(configured->GetDriverInfo().package, "bssoft1");
  EXPECT_EQ(configured->GetDriverInfo().name, "佳成云v1");
}

TEST_F(BssoftDriverTest, SetConfigRefusalsGiveACopyWithThePreviousConfiguration) {
  auto driver = Prepared();
  const std::string before = driver->GetConfig();

  struct Case {
    std::string text;
    std::string error;
  };
  // Empty text, non-JSON text and a till id of the wrong type are each refused. Even so, each
  // refusal hands back a new driver that holds the previous configuration.
  const Case cases[] = {
      {"", "drives Bssoft config is nil"},
      {"not json", json::Decode<Config>("not json").error().text()},
      {R"({"pos_id":7})", json::Decode<Config>(R"({"pos_id":7})").error().text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pos_.ClearRequests();
    auto result = driver->SetConfig(c.text);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->text(), c.error);
    ASSERT_TRUE(result.driver);
    EXPECT_NE(result.driver, driver);
    EXPECT_EQ(result.driver->GetConfig(), before);
    EXPECT_EQ(driver->GetConfig(), before);
    // The copy goes on with the same connection and token.
    ASSERT_TRUE(result.driver->GetPointList());
    EXPECT_EQ(pos_.paths(), (Paths{kSeats}));
    EXPECT_EQ(TokenOf(pos_.requests()[0]), "tok-1");
  }
}

TEST_F(BssoftDriverTest, SetConfigGivesANewPreparedInstanceAndLeavesTheOldOne) {
  // A second fake with its own token prefix shows which server issued a token.
  Fake other;
  ASSERT_TRUE(other.Start());
  other.SetTokenPrefix("other-");
  other.SetSeats({{"X9", "包间", "B1"}});
  auto driver = Prepared();
  const std::string before = driver->GetConfig();

  const std::string text = ConfigFor(other.base_url(), "P02");
  auto result = driver->SetConfig(text);
  ASSERT_FALSE(result.error);
  ASSERT_NE(result.driver, driver);
  EXPECT_EQ(result.driver->GetConfig(), text);
  EXPECT_EQ(other.paths(), (Paths{kTenant, kToken, kEnter}));  // prepared against the new server
  EXPECT_EQ(other.requests()[2].body, "posrecord.id=P02");
  // Nothing goes to the old server while the new instance prepares.
  EXPECT_TRUE(pos_.requests().empty());

  // The old instance keeps its text, server and token.
  EXPECT_EQ(driver->GetConfig(), before);
  ASSERT_TRUE(driver->GetPointList());
  EXPECT_EQ(pos_.paths(), (Paths{kSeats}));
  EXPECT_EQ(TokenOf(pos_.requests()[0]), "tok-1");

  // The new one uses its own token at its own server.
  auto points = result.driver->GetPointList();
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ((*points)[0].id, "X9");
  EXPECT_EQ(TokenOf(other.requests().back()), "other-1");
}

TEST_F(BssoftDriverTest, SetConfigOnTheSameServerStartsWithoutAToken) {
  auto driver = Prepared();
  auto result = driver->SetConfig(ConfigFor(pos_.base_url(), "P02"));
  ASSERT_FALSE(result.error);
  // A full sign-in with a new token and the new till, not the previous token.
  EXPECT_EQ(pos_.paths(), (Paths{kTenant, kToken, kEnter}));
  EXPECT_EQ(pos_.requests()[2].body, "posrecord.id=P02");
  // The new instance does not inherit tok-1, even though the server is the same.
  EXPECT_EQ(TokenOf(pos_.requests()[2]), "tok-2");
}

TEST_F(BssoftDriverTest, TwoInstancesAgainstTwoServersStayApart) {
  Fake other;
  ASSERT_TRUE(other.Start());
  other.SetTokenPrefix("other-");
  auto first = Prepared();
  auto second = Make(ConfigFor(other.base_url()));
  ASSERT_TRUE(second->InitDrivesApp());
  other.ClearRequests();

  // Calls on the two instances are interleaved, and each instance must keep its own server and
  // cached token.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(first->GetPointList());
    ASSERT_TRUE(second->GetDishesList());
  }
  EXPECT_EQ(pos_.paths(), (Paths{kSeats, kSeats, kSeats}));
  EXPECT_EQ(other.paths(), (Paths{kItems, kItems, kItems}));
  for (const auto& request : pos_.requests()) EXPECT_EQ(TokenOf(request), "tok-1");
  for (const auto& request : other.requests()) EXPECT_EQ(TokenOf(request), "other-1");
}

// ---------------------------------------------------------------------------------------------
// Configuration test.

TEST_F(BssoftDriverTest, TestConfigRefusesEmptyAndUndecodableTextsWithoutContact) {
  auto driver = Prepared();
  // An empty text and a non-JSON text are both refused before any request is made.
  auto empty = driver->TestConfig("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "drives Bssoft config is nil");

  auto not_json = driver->TestConfig("server=x");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().text(), json::Decode<Config>("server=x").error().text());
  EXPECT_TRUE(pos_.requests().empty());

  // The driver it was called on is as before.
  ASSERT_TRUE(driver->GetPointList());
  EXPECT_EQ(pos_.paths(), (Paths{kSeats}));
}

TEST_F(BssoftDriverTest, TestConfigChecksTheGivenServerAndLeavesTheInstanceAlone) {
  Fake other;
  ASSERT_TRUE(other.Start());
  other.SetTokenPrefix("other-");
  auto driver = Prepared();
  const std::string before = driver->GetConfig();

  // TestConfig signs in against the given server only. The instance it is called on keeps its
  // configuration and its token.
  auto report = driver->TestConfig(ConfigFor(other.base_url(), "P02"));
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, kReport);
  EXPECT_EQ(other.paths(), (Paths{kTenant, kToken, kEnter}));
  EXPECT_TRUE(pos_.requests().empty());

  EXPECT_EQ(driver->GetConfig(), before);
  ASSERT_TRUE(driver->GetPointList());
  EXPECT_EQ(pos_.paths(), (Paths{kSeats}));
  EXPECT_EQ(TokenOf(pos_.requests()[0]), "tok-1");
}

TEST_F(BssoftDriverTest, TestConfigSucceedsWhenOnlyEnterClassIsRefused) {
  // With enter class refused, TestConfig still reports success, because the report depends only on
  // the configuration check and the token step.
  pos_.SetEnterClassStatus(0);
  auto driver = Make("");
  auto report = driver->TestConfig(ConfigFor(pos_.base_url()));
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, kReport);
  EXPECT_EQ(pos_.paths(), (Paths{kTenant, kToken, kEnter}));  // the token came from the cache after
  // TestConfig does not store the configuration it tested, so the unconfigured driver still gives
  // the template.
  EXPECT_EQ(driver->GetConfig(), kEmptyTemplate);
}

TEST_F(BssoftDriverTest, TestConfigReportsTheTokenFailure) {
  auto driver = Make("");
  // A wrong secret makes the token step fail, so enter class is never attempted.
  auto report = driver->TestConfig(ConfigFor(pos_.base_url(), "P01", "wrong"));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "drives Bssoft AccessToken get err");
  for (const auto& path : pos_.paths()) EXPECT_NE(path, kEnter);
}

}  // namespace
}  // namespace pelora::drives::bssoft
