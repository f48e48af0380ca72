// The page routes and the probe, on the real route table over a real store file.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "controllers/page_controllers.h"
#include "models/config_records.h"
#include "models/store.h"
#include "routers/build_router.h"
#include "routers/embedded_assets.h"
#include "routers/http_engine.h"
#include "support/test_env.h"

namespace pelora::server {
namespace {

using ::testing::HasSubstr;

// Fixture that opens a store in a fresh temporary directory and builds the full route table on a
// real engine. The engine is bound to a loopback port and serves on a background thread, so each
// test goes through real HTTP.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store file lives in the fixture's own temp directory, so every test starts with no
    // driver record and therefore not installed.
    auto store = models::Store::Open(dir_.path() / "database.db");
    ASSERT_TRUE(store) << store.error().text();
    app_.store = *store;
    engine_ = std::make_unique<HttpEngine>(RequestGuard("box", {}));
    BuildRouter(engine_->router(), app_);
    // Port 0 lets the system pick a free port; Client reads the chosen port back through port().
    ASSERT_TRUE(engine_->Bind("127.0.0.1", 0));
    thread_ = std::thread([this] { engine_->Serve(); });
    // Serve runs on another thread, so the fixture polls IsRunning every 5 ms for up to 1000 tries
    // (about five seconds) before any request is sent; without this wait the first request could
    // race the listener.
    for (int i = 0; i < 1000 && !engine_->IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(engine_->IsRunning());
  }
  void TearDown() override {
    // Stop comes before join, because the serving thread only returns once the engine stops.
    engine_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", engine_->port());
    // Redirects are not followed, so tests can check the 301 or 302 status and the Location header
    // themselves.
    client.set_follow_location(false);
    // URL encoding is off, so targets such as "%zz" or "a+b" reach the server byte for byte, which
    // the probe cases depend on.
    client.set_url_encode(false);
    return client;
  }
  // Writes the driver-app record straight into the store; the page routes read this record to
  // decide whether the service counts as installed.
  void SetDriverApp(const std::string& data) {
    auto written = models::SetConfigData(*app_.store, models::kDriverAppRecord, data);
    ASSERT_TRUE(written) << written.error().text();
  }

  testing::TempDir dir_;
  AppContext app_;
  std::unique_ptr<HttpEngine> engine_;
  std::thread thread_;
};

struct PageCase {
  const char* path;
  int status;
  const char* location;  // nullptr: a page
  std::string page;      // the rendered template expected for a page
};

// For a redirect case only the Location header is compared; for a page, the content type and the
// whole body must match the rendered template exactly.
void ExpectPages(httplib::Client& client, const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) {
    // All cases share one loop, so the trace tags any failure with the path that caused it.
    SCOPED_TRACE(c.path);
    auto reply = client.Get(c.path);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.location) {
      EXPECT_EQ(reply->get_header_value("Location"), c.location);
    } else {
      EXPECT_EQ(reply->get_header_value("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(reply->body, c.page);
    }
  }
}

// With no driver record in the fresh store, the root redirects to the install wizard, while the
// console page is still served directly rather than redirected.
TEST_F(PagesTest, FreshStoreLeadsToTheInstallWizard) {
  auto client = Client();
  ExpectPages(client, {
                          {"/", 302, "/install", ""},
                          {"/install", 200, nullptr, controllers::RenderPage(assets::InstallTemplate())},
                          {"/manage", 200, nullptr, controllers::RenderPage(assets::ManageTemplate())},
                      });
}

// A record holding an empty string is treated the same as no record at all.
TEST_F(PagesTest, EmptyDriverRecordStillCountsAsNotInstalled) {
  SetDriverApp("");
  auto client = Client();
  ExpectPages(client, {
                          {"/", 302, "/install", ""},
                          {"/install", 200, nullptr, controllers::RenderPage(assets::InstallTemplate())},
                      });
}

// Once a driver is chosen, the root serves the console and the install page redirects back to the
// root, so the wizard cannot be entered again.
TEST_F(PagesTest, ChosenDriverLeadsToTheConsole) {
  SetDriverApp("caiyin7");
  auto client = Client();
  ExpectPages(client, {
                          {"/", 200, nullptr, controllers::RenderPage(assets::ManageTemplate())},
                          {"/install", 302, "/", ""},
                          {"/manage", 200, nullptr, controllers::RenderPage(assets::ManageTemplate())},
                      });
}

TEST_F(PagesTest, StoreErrorCountsAsNotInstalled) {
  SetDriverApp("caiyin7");
  // Dropping the table makes the record unreadable rather than absent; the pages must fall back to
  // the not-installed branch instead of failing the request.
  ASSERT_TRUE(app_.store->Exec("DROP TABLE app_configs"));  // every read of the record now fails
  auto client = Client();
  ExpectPages(client, {
                          {"/", 302, "/install", ""},
                          {"/install", 200, nullptr, controllers::RenderPage(assets::InstallTemplate())},
                      });
}

// A trailing slash gets a permanent redirect to the bare path, and a POST to a page route gets the
// plain-text 404, as an unknown path would.
TEST_F(PagesTest, RedirectsAndUnknownMethodsOfPages) {
  auto client = Client();
  auto slash = client.Get("/install/");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->status, 301);
  EXPECT_EQ(slash->get_header_value("Location"), "/install");
  for (const char* path : {"/", "/test", "/install"}) {
    SCOPED_TRACE(path);
    auto post = client.Post(path, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404);
    EXPECT_EQ(post->body, "404 page not found");
  }
}

// Each API route is registered for one method only; using the other method falls through to the
// 404 handler.
TEST_F(PagesTest, ApiRoutesAnswerOnlyTheirMethod) {
  auto client = Client();
  const char* gets[] = {"/api/app/get/pl/dishes", "/api/app/get/pl/devices", "/api/app/get/pl/orders",
                        "/api/app/get/drive/dishes", "/api/app/get/drive/devices", "/api/pl/merchant/info",
                        "/api/pl/dishes/list", "/api/pl/devices/list", "/api/pl/seats/list",
                        "/api/drive/apps/list", "/api/drive/apps/config", "/api/drive/dishes/list",
                        "/api/drive/devices/list"};
  const char* posts[] = {"/api/app/sync/pl/dishes", "/api/app/sync/pl/devices", "/api/app/bind/pl/dishes",
                         "/api/app/bind/pl/devices", "/api/app/sync/drive/dishes", "/api/app/sync/drive/devices",
                         "/api/app/push/orders/retry", "/api/drive/apps/config/test", "/api/drive/apps/use"};
  for (const char* path : gets) {
    SCOPED_TRACE(path);
    auto wrong = client.Post(path, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 404);
    EXPECT_EQ(wrong->body, "404 page not found");
  }
  for (const char* path : posts) {
    SCOPED_TRACE(path);
    auto wrong = client.Get(path);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 404);
  }
  // routes that reach no outside system answer with the envelope on their own method
  auto check = [](const httplib::Result& reply) {
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json; charset=utf-8");
    auto body = nlohmann::json::parse(reply->body);
    EXPECT_TRUE(body.contains("code") && body.contains("data") && body.contains("status"));
  };
  check(client.Get("/api/drive/apps/list"));
  check(client.Post("/api/app/push/orders/retry", "", "application/x-www-form-urlencoded"));
  check(client.Post("/api/app/sync/pl/dishes", "", "application/x-www-form-urlencoded"));
}

// The listing has one line per route in registration order, 26 in all; the checked indices pin
// where the page, sync, get, retry, platform and driver groups begin and end.
TEST_F(PagesTest, RouteTableOrder) {
  auto lines = engine_->router().Listing();
  ASSERT_EQ(lines.size(), 26u);
  // The " +" parts allow any amount of column padding between method, path and handler.
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("GET +/ +--> IndexController.Index"));
  EXPECT_THAT(lines[3], ::testing::MatchesRegex("GET +/test +--> InstallController.Test"));
  EXPECT_THAT(lines[4], ::testing::MatchesRegex("POST +/api/app/sync/pl/dishes +--> ApiController.AppSyncPlDishesList"));
  EXPECT_THAT(lines[10], ::testing::MatchesRegex("GET +/api/app/get/pl/orders +--> ApiController.AppGetPlOrdersList"));
  EXPECT_THAT(lines[15], ::testing::MatchesRegex("POST +/api/app/push/orders/retry +--> ApiController.AppRetryOrders"));
  EXPECT_THAT(lines[16], ::testing::MatchesRegex("GET +/api/pl/merchant/info +--> ApiController.PlGetMerchantInfo"));
  EXPECT_THAT(lines[25], ::testing::MatchesRegex("GET +/api/drive/devices/list +--> ApiController.DrGetDevicesList"));
}

TEST_F(PagesTest, TestProbe) {
  struct Case {
    const char* target;
    int status;
    const char* body;
    const char* printed;  // nullptr: nothing printed
  };
  // The method name comes from the first query value, with "+" decoded to a space. Only the
  // exact-case name gets the special message; any other name, including a missing one, gets "ok".
  // A malformed percent escape anywhere in the query yields 400 and prints nothing.
  const Case cases[] = {
      {"/test?method=getPlatformList", 200, R"({"status":"获取餐台列表数据成功！"})", "测试模式: getPlatformList\n"},
      {"/test?method=getplatformlist", 200, R"({"status":"ok"})", "测试模式: getplatformlist\n"},
      {"/test", 200, R"({"status":"ok"})", "测试模式: \n"},
      {"/test?method=a+b&method=c", 200, R"({"status":"ok"})", "测试模式: a b\n"},
      {"/test?method=%zz", 400, R"({"status":"ok"})", nullptr},
      {"/test?method=getPlatformList&x=%", 400, R"({"status":"ok"})", nullptr},
  };
  auto client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ::testing::internal::CaptureStdout();
    auto reply = client.Get(c.target);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json; charset=utf-8");
    if (c.printed) {
      EXPECT_THAT(out, HasSubstr(c.printed));
    } else {
      // For rejected queries the marker prefix must be absent entirely, proving the handler never
      // reached its print.
      EXPECT_THAT(out, ::testing::Not(HasSubstr("测试模式")));
    }
  }
}

// RenderPage drops HTML comments, including multi-line ones; an unclosed comment drops everything
// from its opener to the end of the text.
TEST(PageRendering, CommentsAreLeftOut) {
  EXPECT_EQ(controllers::RenderPage("<html><!-- a --><body><!--\nb\n--><div id=\"app\"></div></body></html>"),
            "<html><body><div id=\"app\"></div></body></html>");
  EXPECT_EQ(controllers::RenderPage("<p>x</p><!-- never closed"), "<p>x</p>");
  EXPECT_EQ(controllers::RenderPage("plain"), "plain");
}

}  // namespace
}  // namespace pelora::server
