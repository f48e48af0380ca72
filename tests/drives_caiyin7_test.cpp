// The Tiancai Shanglong v7 driver against a fake POS on 127.0.0.1.
#include "drives/caiyin7/drives_caiyin7.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "fakes/tiancai_fake.h"

namespace pelora::drives::caiyin7 {
namespace {

using Fake = pelora::testing::TiancaiFake;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const DriverInfo kInfo{"天财商龙v7", "caiyin7"};
// Short enough that an unanswered request ends the test soon, long enough for a loaded machine.
const HttpTimeouts kTimeouts{5000ms, 20000ms};

// Builds the JSON config text the driver reads. The default account and password are the ones the
// fixture's default fake accepts, since preparation with them succeeds in these tests.
std::string ConfigText(const std::string& server, const std::string& account = "admin",
                       const std::string& password = "secret", int64_t pos_index = 0) {
  return Json{{"server", server}, {"account", account}, {"password", password}, {"pos_index", pos_index}}.dump();
}

// Splits captured stdout on '\n' so log lines can be compared one by one. A final newline adds no
// empty entry: "a\nb\n" gives {"a","b"}. Inner blank lines are kept: "a\n\nb" gives {"a","","b"}.
// Empty output gives an empty vector.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Reduces each request to "METHOD path" so the order of calls can be asserted in one comparison.
// The path carries no query; that is checked through raw_target.
std::vector<std::string> Paths(const std::vector<Fake::Request>& requests) {
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.method + " " + request.path);
  return paths;
}

// Returns the "<absent>" marker for a missing key, so a missing field is not mistaken for an empty
// value.
std::string Form(const Fake::Request& request, const std::string& key) {
  auto it = request.form.find(key);
  return it == request.form.end() ? "<absent>" : it->second;
}

std::string SessionCookie(const Fake::Request& request) {
  auto it = request.cookies.find(Fake::kSessionCookie);
  return it == request.cookies.end() ? "<none>" : it->second;
}

// An address where nothing listens: the port of a fake that has stopped serving.
std::string ClosedServer() {
  // Starts a fake only to learn a free port, then stops it, so nothing listens there. If the start
  // fails, port 1 is used instead.
  Fake closed;
  if (!closed.Start()) return "http://127.0.0.1:1";
  closed.Stop();
  return "http://127.0.0.1:" + std::to_string(closed.port());
}

// A canned reply with hang set makes the fake hold the request unanswered, so the driver's own
// timeout ends the call.
Fake::CannedReply Hang() {
  Fake::CannedReply reply;
  reply.hang = true;
  return reply;
}

// Bytes of the sign-in and terminal replies of the fake, as the driver logs them.
const std::string kAcceptedSignIn = R"({"data":{"success":true,"userName":"admin"},"success":true})";
const std::string kRefusedSignIn = R"({"data":{"msg":"用户名或密码错误","success":false},"success":true})";
const std::string kTerminalOpened = R"({"data":{"opened":true},"success":true})";

// Each test gets its own fake, started and scripted before the test body runs.
class Caiyin7Test : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test when the fake cannot start, before any driver is built against
  // it.
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    Script(fake_);
  }

  // Lists two terminals in order, so pos_index 0 selects pos-A and 1 selects pos-B. It also gives
  // table T1 a bill whose id bs-9 and pointId T1-bill reappear in the expected order text.
  static void Script(Fake& fake) {
    fake.SetPosBtns(Json::array({{{"poscode", "P01"}, {"posid", "pos-A"}, {"ipaddress", "10.0.0.1"}},
                                 {{"poscode", "P02"}, {"posid", "pos-B"}, {"ipaddress", "10.0.0.2"}}}));
    fake.SetBill("T1", {{"id", "bs-9"}, {"pointId", "T1-bill"}, {"pointName", "一号桌"}});
  }

  // Returns a driver that has already signed in and opened terminal 0. Its preparation log is
  // captured and thrown away, and the fake's request record is cleared, so a test sees only its
  // own traffic.
  std::shared_ptr<DriverApp> Prepared(Fake& fake) {
    auto driver = MakeDriver(kInfo, ConfigText(fake.base_url()), kTimeouts);
    ::testing::internal::CaptureStdout();
    auto prepared = driver->InitDrivesApp();
    ::testing::internal::GetCapturedStdout();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(prepared) << prepared.error().text();
    fake.ClearRequests();
    return driver;
  }

  Fake fake_;
};

// ---- Preparation ----------------------------------------------------------------------------

TEST_F(Caiyin7Test, PreparationSignsInThenOpensTheConfiguredTerminal) {
  struct Case {
    int64_t pos_index;
    std::string posid;
  };
  // Each pos_index must pick the posid at that position in the scripted opening page.
  for (const Case& c : {Case{0, "pos-A"}, Case{1, "pos-B"}}) {
    SCOPED_TRACE(c.pos_index);
    // The same fake serves both cases, so its record is cleared before each one.
    fake_.ClearRequests();
    auto driver = MakeDriver(kInfo, ConfigText(fake_.base_url(), "admin", "secret", c.pos_index), kTimeouts);
    ::testing::internal::CaptureStdout();
    auto prepared = driver->InitDrivesApp();
    std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(prepared) << prepared.error().text();

    auto requests = fake_.requests();
    // Preparation is exactly three calls in this order: sign-in, the opening page, then opening
    // the chosen terminal.
    ASSERT_EQ(Paths(requests), (std::vector<std::string>{"POST " + std::string(Fake::kSignIn),
                                                         "GET " + std::string(Fake::kOpeningPage),
                                                         "POST " + std::string(Fake::kOpenTerminal)}));
    const auto& sign_in = requests[0];
    EXPECT_EQ(Form(sign_in, "userName"), "admin");
    EXPECT_EQ(Form(sign_in, "passWord"), "secret");
    // The sign-in form carries only the two credential fields and sends no query string.
    EXPECT_EQ(sign_in.form.size(), 2u);
    EXPECT_TRUE(sign_in.query.empty());
    EXPECT_EQ(sign_in.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
    // No cookie goes out on the sign-in, since no session exists before it answers.
    EXPECT_EQ(SessionCookie(sign_in), "<none>");

    // The session set by the sign-in rides on every later call.
    std::string session = fake_.sessions().back();
    EXPECT_EQ(SessionCookie(requests[1]), session);
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(SessionCookie(requests[2]), session);
    // The terminal request is compared as exact text: compact JSON with keys in the order posId,
    // pettyCash, isIgnoreIp, and the posid chosen by pos_index.
    EXPECT_EQ(Form(requests[2], "bizParams"),
              "{\"posId\":\"" + c.posid + "\",\"pettyCash\":0,\"isIgnoreIp\":true}");
    EXPECT_EQ(requests[2].form.size(), 1u);

    // Three log lines: the sign-in reply, the terminal chosen, and the open-terminal reply, each
    // after the driver's prefix.
    EXPECT_EQ(Lines(output), (std::vector<std::string>{"【天财】 " + kAcceptedSignIn, "【天财】Pod 设备使用 " + c.posid,
                                                       "【天财】Pod 设备使用 " + kTerminalOpened}));
  }
}

TEST_F(Caiyin7Test, PreparationFailsWhenTheTerminalIsNotInTheOpeningPage) {
  // -1 is negative, 2 is one past the last of two terminals, and 1000 is far out of range. In
  // every case preparation stops before any terminal is opened.
  for (int64_t pos_index : {int64_t{-1}, int64_t{2}, int64_t{1000}}) {
    SCOPED_TRACE(pos_index);
    fake_.ClearRequests();
    auto driver = MakeDriver(kInfo, ConfigText(fake_.base_url(), "admin", "secret", pos_index), kTimeouts);
    ::testing::internal::CaptureStdout();
    auto prepared = driver->InitDrivesApp();
    auto lines = Lines(::testing::internal::GetCapturedStdout());
    ASSERT_FALSE(prepared);
    EXPECT_FALSE(prepared.error().text().empty());
    EXPECT_EQ(Paths(fake_.requests()), (std::vector<std::string>{"POST " + std::string(Fake::kSignIn),
                                                                 "GET " + std::string(Fake::kOpeningPage)}));
    ASSERT_EQ(lines.size(), 2u);
    // The second log line repeats the returned error text after the terminal-list prefix.
    EXPECT_EQ(lines[1], "【天财】获取PODS列表 " + prepared.error().text());
  }
}

// With a wrong password the fake issues no session. The opening page then names no terminal, so
// preparation fails at that step rather than at the sign-in.
TEST_F(Caiyin7Test, RefusedSignInFailsAtTheOpeningPageButKeepsTheConnection) {
  auto driver = MakeDriver(kInfo, ConfigText(fake_.base_url(), "admin", "wrong"), kTimeouts);
  ::testing::internal::CaptureStdout();
  auto prepared = driver->InitDrivesApp();
  auto lines = Lines(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(fake_.sessions().empty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "【天财】 " + kRefusedSignIn);
  EXPECT_EQ(lines[1], "【天财】获取PODS列表 " + prepared.error().text());

  // The connection made stays in place: later calls reach the POS and fail on its answer.
  fake_.ClearRequests();
  auto points = driver->GetPointList();
  EXPECT_FALSE(points);
  // The later call sends only the table-list request; the driver does not sign in again first.
  EXPECT_EQ(Paths(fake_.requests()), (std::vector<std::string>{"GET " + std::string(Fake::kTableList)}));
}

TEST_F(Caiyin7Test, ConfigurationThatCannotBeUsedSendsNothing) {
  struct Case {
    std::string config;
    std::string error;
  };
  // An empty text fails as nil. Text that is not JSON, a pos_index given as a string, and a
  // top-level array all fail verification.
  const Case cases[] = {
      {"", "drives caiman7 config is nil"},
      {"not json", "drives caiman7 config verification failed"},
      {R"({"server":")" + fake_.base_url() + R"(","pos_index":"1"})", "drives caiman7 config verification failed"},
      {"[1,2]", "drives caiman7 config verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    auto driver = MakeDriver(kInfo, c.config, kTimeouts);
    ::testing::internal::CaptureStdout();
    auto prepared = driver->InitDrivesApp();
    auto points = driver->GetPointList();
    auto dishes = driver->GetDishesList();
    // PushOrder returns a struct with an optional error and a log text, unlike the list calls,
    // which return a value or an error.
    auto pushed = driver->PushOrder("T1", {{"d1", "鱼", 1}}, "");
    std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text(), c.error);
    // Never prepared: the operations that need the POS say so and send nothing.
    ASSERT_FALSE(points);
    EXPECT_EQ(points.error().text(), "drives caiman7 is not prepared");
    ASSERT_FALSE(dishes);
    EXPECT_EQ(dishes.error().text(), "drives caiman7 is not prepared");
    ASSERT_TRUE(pushed.error);
    EXPECT_EQ(pushed.error->text(), "drives caiman7 is not prepared");
    EXPECT_EQ(pushed.log, "【天财】下单操作 drives caiman7 is not prepared\n");
    // Only PushOrder writes a log line here. The list calls fail silently when the driver is not
    // prepared.
    EXPECT_EQ(output, "【天财】下单操作 drives caiman7 is not prepared\n");
    EXPECT_TRUE(fake_.requests().empty());
  }
}

TEST_F(Caiyin7Test, TrailingSlashesOfTheServerAreDropped) {
  // This fake serves its routes under "/pos", so a doubled slash in the base would show up in
  // raw_target.
  Fake prefixed("admin", "secret", "/pos");
  ASSERT_TRUE(prefixed.Start());
  Script(prefixed);
  // Zero, one and three trailing slashes must all give the same targets.
  for (std::string suffix : {"", "/", "///"}) {
    SCOPED_TRACE(suffix);
    prefixed.ClearRequests();
    auto driver = MakeDriver(kInfo, ConfigText(prefixed.base_url() + suffix), kTimeouts);
    ASSERT_TRUE(driver->InitDrivesApp());
    ASSERT_TRUE(driver->GetPointList());
    auto requests = prefixed.requests();
    // Four requests: the three preparation calls plus the table list.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) EXPECT_EQ(request.raw_target, "/pos" + request.path);
  }
}

// Nothing listens at the address, so every operation fails at the transport level and logs its own
// line.
TEST_F(Caiyin7Test, UnreachablePosFailsEachOperationWithItsLogLine) {
  auto driver = MakeDriver(kInfo, ConfigText(ClosedServer()), kTimeouts);
  ::testing::internal::CaptureStdout();
  auto prepared = driver->InitDrivesApp();
  auto points = driver->GetPointList();
  auto dishes = driver->GetDishesList();
  auto pushed = driver->PushOrder("T1", {{"d1", "鱼", 1}}, "");
  auto lines = Lines(::testing::internal::GetCapturedStdout());
  ASSERT_FALSE(prepared);
  ASSERT_FALSE(points);
  ASSERT_FALSE(dishes);
  ASSERT_TRUE(pushed.error);
  EXPECT_EQ(pushed.log, "【天财】下单操作,获取桌台信息失败（可能是未开桌台） " + pushed.error->text() + "\n");
  // The table-list and dish-list calls log a line here on a transport failure, whereas replies
  // that do not decode produce no line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "【天财】登录失败 " + prepared.error().text(),
                       "【天财】获取包厢列表 " + points.error().text(),
                       "【天财】获取菜肴列表 " + dishes.error().text(),
                       "【天财】获取桌台信息失败 " + pushed.error->text(),
                       "【天财】下单操作,获取桌台信息失败（可能是未开桌台） " + pushed.error->text(),
                   }));
}

TEST_F(Caiyin7Test, PosThatNeverAnswersFailsTheOperationWithItsText) {
  // Timeouts shorter than kTimeouts keep each hung step brief.
  const HttpTimeouts quick{2000ms, 300ms};
  const std::string signed_in = "【天财】 " + kAcceptedSignIn;
  struct Case {
    const char* route;
    bool preparing;  // the route is called by InitDrivesApp, else by PushOrder
    std::function<std::vector<std::string>(const std::string& error)> lines;
  };
  // Each case names the route left unanswered, and a function giving the expected log lines for
  // the error text that results.
  const Case cases[] = {
      {Fake::kSignIn, true, [](const std::string& e) { return std::vector<std::string>{"【天财】登录失败 " + e}; }},
      // An unanswered opening page reads as empty, which names no terminal.
      {Fake::kOpeningPage, true,
       [&](const std::string& e) { return std::vector<std::string>{signed_in, "【天财】获取PODS列表 " + e}; }},
      {Fake::kOpenTerminal, true,
       [&](const std::string& e) {
         // The chosen terminal is logged before the open-terminal call that then gets no answer.
         return std::vector<std::string>{signed_in, "【天财】Pod 设备使用 pos-A", "【天财】使用 POD 设备 " + e};
       }},
      {Fake::kTableBill, false,
       [](const std::string& e) {
         return std::vector<std::string>{"【天财】获取桌台信息失败 " + e,
                                         "【天财】下单操作,获取桌台信息失败（可能是未开桌台） " + e};
       }},
      {Fake::kOrderToken, false,
       [](const std::string& e) {
         // A token failure is logged twice: once when fetching the token and once as the token
         // step of the push.
         return std::vector<std::string>{"【天财】获取 token 信息失败 " + e, "【天财】获取 token 失败 " + e};
       }},
      {Fake::kAddOrder, false, [](const std::string& e) { return std::vector<std::string>{"【天财】下单操作 " + e}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    auto driver = MakeDriver(kInfo, ConfigText(fake_.base_url()), quick);
    // Push cases are prepared first against normal replies, so the hang affects only the push.
    if (!c.preparing) {
      ::testing::internal::CaptureStdout();
      auto prepared = driver->InitDrivesApp();
      ::testing::internal::GetCapturedStdout();
      ASSERT_TRUE(prepared);
    }
    // The hang is installed after preparation and the record cleared, so only the step under test
    // is observed.
    fake_.SetReply(c.route, Hang());
    fake_.ClearRequests();
    ::testing::internal::CaptureStdout();
    std::string error;
    if (c.preparing) {
      auto prepared = driver->InitDrivesApp();
      ASSERT_FALSE(prepared);
      error = prepared.error().text();
    } else {
      auto pushed = driver->PushOrder("T1", {{"d1", "鱼", 1}}, "");
      ASSERT_TRUE(pushed.error);
      error = pushed.error->text();
      // pushed.log holds only the last, order-level line. Earlier lines appear on stdout alone.
      EXPECT_EQ(pushed.log, c.lines(error).back() + "\n");
    }
    auto lines = Lines(::testing::internal::GetCapturedStdout());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(lines, c.lines(error));
    // Nothing is sent after the step that got no answer.
    EXPECT_EQ(fake_.requests().back().path, c.route);
    // Removes the hang so the next case, which uses a fresh driver, can prepare normally.
    fake_.ClearReply(c.route);
  }
}

TEST_F(Caiyin7Test, PushOrderOfALineThatIsNotTextSendsNothing) {
  auto driver = Prepared(fake_);
  ::testing::internal::CaptureStdout();
  // The dish id contains the byte 0xFF, which is not valid UTF-8. The push fails while building
  // dish data, before even the bill lookup is sent.
  auto pushed = driver->PushOrder("T1", {{"d\xff", "坏", 1}}, "");
  std::string output = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pushed.error);
  EXPECT_EQ(pushed.log, "【天财】下单操作,处理菜品数据失败 " + pushed.error->text() + "\n");
  EXPECT_EQ(output, pushed.log);
  // No request of any kind reaches the fake.
  EXPECT_TRUE(fake_.requests().empty());
}

// ---- Lists ----------------------------------------------------------------------------------

TEST_F(Caiyin7Test, TableListReadsKeysOfAnyCaseFromAListOrAStringHoldingIt) {
  auto driver = Prepared(fake_);
  // Keys are spelled in three different cases, and one row carries an unknown extra field; all
  // three rows must still be read.
  Json list = Json::array({{{"id", "T1"}, {"displayName", "一号桌"}},
                           {{"ID", "T2"}, {"DISPLAYNAME", "二号桌"}, {"extra", 5}},
                           {{"Id", "T3"}, {"displayname", "三号桌"}}});
  // The same list is served once as a JSON array and once as a string containing that array's JSON
  // text.
  for (const Json& value : {list, Json(list.dump())}) {
    SCOPED_TRACE(value.dump());
    fake_.SetPointList(value);
    fake_.ClearRequests();
    auto points = driver->GetPointList();
    ASSERT_TRUE(points) << points.error().text();
    ASSERT_EQ(points->size(), 3u);
    EXPECT_EQ((*points)[0].id, "T1");
    EXPECT_EQ((*points)[0].name, "一号桌");
    EXPECT_EQ((*points)[1].id, "T2");
    EXPECT_EQ((*points)[1].name, "二号桌");
    EXPECT_EQ((*points)[2].id, "T3");
    EXPECT_EQ((*points)[2].name, "三号桌");
    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_TRUE(requests[0].query.empty());
    // The table-list call reuses the session set up during preparation.
    EXPECT_EQ(SessionCookie(requests[0]), fake_.sessions().back());
  }
}

TEST_F(Caiyin7Test, DishListReadsTheCatalogueAsThePosGivesIt) {
  auto driver = Prepared(fake_);
  // The second row uses upper- and mixed-case keys plus an unknown price field. Its count of 12
  // must still come through.
  fake_.SetDishes(Json::array({{{"realItemId", "d1"}, {"name", "宫保鸡丁"}, {"count", 0}},
                               {{"REALITEMID", "d2"}, {"Name", "米饭"}, {"Count", 12}, {"price", 2.5}}}));
  auto dishes = driver->GetDishesList();
  ASSERT_TRUE(dishes) << dishes.error().text();
  ASSERT_EQ(dishes->size(), 2u);
  EXPECT_EQ((*dishes)[0].id, "d1");
  EXPECT_EQ((*dishes)[0].name, "宫保鸡丁");
  EXPECT_EQ((*dishes)[1].id, "d2");
  EXPECT_EQ((*dishes)[1].name, "米饭");
  EXPECT_EQ((*dishes)[1].count, 12);

  // An empty catalogue is a success with no dishes, not an error.
  fake_.SetDishes(Json::array());
  auto empty = driver->GetDishesList();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(Caiyin7Test, ListRepliesThatDoNotDecodeAreErrorsWithoutLogLines) {
  auto driver = Prepared(fake_);
  // Covers a body that is not JSON, an HTML error page with status 500, strings holding truncated
  // JSON, wrong value types (a numeric id, a text count), a reply with no data, and an empty body.
  const Fake::CannedReply replies[] = {
      {.status = 200, .body = "garbage{"},
      {.status = 500, .body = "<html><body>Internal Server Error</body></html>", .content_type = "text/html"},
      {.status = 200, .body = R"({"data":{"pointListJson":"[{\"id\":","items":"[{"}})"},
      {.status = 200, .body = R"({"data":{"pointListJson":[{"id":5}],"items":[{"count":"x"}]}})"},
      {.status = 200, .body = R"({"success":false})"},
      {.status = 200, .body = ""},
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.body);
    // Both list routes get the same bad reply, so one loop covers both decoders.
    fake_.SetReply(Fake::kTableList, reply);
    fake_.SetReply(Fake::kDishList, reply);
    ::testing::internal::CaptureStdout();
    auto points = driver->GetPointList();
    auto dishes = driver->GetDishesList();
    // Decode failures write nothing to stdout; only the returned error reports them.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(points);
    EXPECT_FALSE(points.error().text().empty());
    ASSERT_FALSE(dishes);
    EXPECT_FALSE(dishes.error().text().empty());
  }
}

// ---- Order push -----------------------------------------------------------------------------

std::string ExpectedOrderText(const std::string& items, const std::string& quoted_remark, const std::string& token) {
  // The order params are fixed text indented with a newline and two tabs, with fields in a set
  // order. Only the items, the already-quoted remark and the token are spliced in, and the token
  // goes between quotes unescaped.
  return "{"
         "\n\t\t\"orderSource\": 1,"
         "\n\t\t\"bs_id\": \"bs-9\","
         "\n\t\t\"point_id\": \"T1-bill\","
         "\n\t\t\"controlMode\": \"1\","
         "\n\t\t\"isLog\": true,"
         "\n\t\t\"items\": " +
         items +
         ","
         "\n\t\t\"unKitchenPrinting\": false,"
         "\n\t\t\"addOrderWaiterId\": null,"
         "\n\t\t\"isTeamAdd\": false,"
         "\n\t\t\"fastType\": 0,"
         "\n\t\t\"requestType\": 0,"
         "\n\t\t\"ssRemark\": " +
         quoted_remark +
         ","
         "\n\t\t\"parentOperation\": \"addOrder\","
         "\n\t\t\"token_id\": \"" +
         token +
         "\""
         "\n\t}";
}

TEST_F(Caiyin7Test, PushOrderSendsTheOrderTextByteForByte) {
  auto driver = Prepared(fake_);
  std::vector<DishesData> lines = {{"d1", "宫保鸡丁", 2}, {"d2", "米饭", 1}};
  std::string remark = "\n备注 \"少辣\" C:\\dir\n第二行\t\x01";

  ::testing::internal::CaptureStdout();
  auto pushed = driver->PushOrder("T1", lines, remark);
  std::string output = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(pushed.error) << pushed.error->text();

  auto requests = fake_.requests();
  ASSERT_EQ(Paths(requests), (std::vector<std::string>{"GET " + std::string(Fake::kTableBill),
                                                       "GET " + std::string(Fake::kOrderToken),
                                                       "POST " + std::string(Fake::kAddOrder)}));
  // The table id travels as the pointId query parameter of the bill request.
  EXPECT_EQ(requests[0].raw_target, std::string(Fake::kTableBill) + "?pointId=T1");
  std::string session = fake_.sessions().back();
  for (const auto& request : requests) EXPECT_EQ(SessionCookie(request), session);

  // Each line becomes a compact object with item_id and qty taken from the dish, plus fixed
  // values: className 其他, item_type 1, no present, no exchange, serve_way_id 0.
  std::string items =
      R"([{"item_id":"d1","qty":2,"className":"其他","item_type":1,"is_present_item":false,"isExchange":false,"serve_way_id":0},)"
      R"({"item_id":"d2","qty":1,"className":"其他","item_type":1,"is_present_item":false,"isExchange":false,"serve_way_id":0}])";
  // The token_id must be the token the fake most recently handed out.
  std::string expected = ExpectedOrderText(items, R"("\n备注 \"少辣\" C:\\dir\n第二行\t\u0001")", fake_.tokens_sent().back());
  EXPECT_EQ(Form(requests[2], "params"), expected);
  EXPECT_EQ(requests[2].form.size(), 1u);
  EXPECT_EQ(requests[2].headers.find("Content-Type")->second, "application/x-www-form-urlencoded");

  std::string reply = R"({"data":{"result":1},"success":true})";
  // The push logs two lines, the params text and then the raw reply, and returns the same text as
  // its log.
  std::string log = "【天财】下单操作,参数 " + expected + "\n【天财】下单操作,结果 " + reply + "\n";
  EXPECT_EQ(pushed.log, log);
  EXPECT_EQ(output, log);
}

TEST_F(Caiyin7Test, PushOrderOfNoLinesSendsItemsNull) {
  auto driver = Prepared(fake_);
  fake_.SetToken(Json("tk-fixed"));
  // With no lines the items field is the JSON null, not an empty array, and an empty remark
  // becomes "".
  auto pushed = driver->PushOrder("T1", {}, "");
  ASSERT_FALSE(pushed.error) << pushed.error->text();
  auto orders = fake_.requests_to(Fake::kAddOrder);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(Form(orders[0], "params"), ExpectedOrderText("null", R"("")", "tk-fixed"));
}

TEST_F(Caiyin7Test, PushOrderToATableWithoutABillSendsNoOrder) {
  auto driver = Prepared(fake_);
  // Three ways of having no bill: a table never scripted, a table whose bill is null, and a bill
  // route answering with an HTML 502 page.
  fake_.SetBill("T-null", nullptr);
  const Fake::CannedReply html{.status = 502, .body = "<html>Bad Gateway</html>", .content_type = "text/html"};
  for (std::string table : {"T-absent", "T-null", "T-html"}) {
    SCOPED_TRACE(table);
    // The HTML reply is installed only on the last iteration, so the two earlier cases still reach
    // the scripted bills.
    if (table == "T-html") fake_.SetReply(Fake::kTableBill, html);
    fake_.ClearRequests();
    ::testing::internal::CaptureStdout();
    auto pushed = driver->PushOrder(table, {{"d1", "鱼", 1}}, "\n备注");
    auto lines = Lines(::testing::internal::GetCapturedStdout());
    ASSERT_TRUE(pushed.error);
    std::string error = pushed.error->text();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(pushed.log, "【天财】下单操作,获取桌台信息失败（可能是未开桌台） " + error + "\n");
    // A bill that cannot be parsed stops the push after that single request, with a parse line
    // followed by the order-level line.
    EXPECT_EQ(lines, (std::vector<std::string>{"【天财】解析桌台信息失败 " + error,
                                               "【天财】下单操作,获取桌台信息失败（可能是未开桌台） " + error}));
    EXPECT_EQ(Paths(fake_.requests()), (std::vector<std::string>{"GET " + std::string(Fake::kTableBill)}));
  }
}

TEST_F(Caiyin7Test, PushOrderWithoutATokenSendsAnEmptyTokenId) {
  auto driver = Prepared(fake_);
  // With no token from the fake, the push still succeeds and sends token_id as an empty string.
  fake_.SetToken(std::nullopt);
  auto pushed = driver->PushOrder("T1", {}, "");
  ASSERT_FALSE(pushed.error) << pushed.error->text();
  auto orders = fake_.requests_to(Fake::kAddOrder);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(Form(orders[0], "params"), ExpectedOrderText("null", R"("")", ""));
}

TEST_F(Caiyin7Test, PushOrderJudgesTheResultLoosely) {
  auto driver = Prepared(fake_);
  fake_.SetToken(Json("tk"));
  struct Case {
    std::optional<Json> result;  // nullopt: no "result"
    bool succeeds;
  };
  // 1, "1" and true count as success. 0, "0", 2, "x", null and a missing result all fail.
  const Case cases[] = {{Json(1), true},     {Json("1"), true},  {Json(true), true},  {Json(0), false},
                        {Json("0"), false},  {Json(2), false},   {Json("x"), false},  {Json(nullptr), false},
                        {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result ? c.result->dump() : "missing");
    fake_.SetAddOrderResult(c.result);
    ::testing::internal::CaptureStdout();
    auto pushed = driver->PushOrder("T1", {}, "");
    std::string output = ::testing::internal::GetCapturedStdout();
    // The expected log carries the reply as this dump writes it, with data holding result only
    // when the case sets one.
    Json reply = {{"success", true}, {"data", Json::object()}};
    if (c.result) reply["data"]["result"] = *c.result;
    std::string log = "【天财】下单操作,参数 " + ExpectedOrderText("null", R"("")", "tk") + "\n【天财】下单操作,结果 " +
                      reply.dump() + "\n";
    EXPECT_EQ(pushed.log, log);
    EXPECT_EQ(output, log);
    if (c.succeeds) {
      EXPECT_FALSE(pushed.error);
    } else {
      ASSERT_TRUE(pushed.error);
      EXPECT_EQ(pushed.error->text(), "the order result is abnormal");
    }
  }
}

TEST_F(Caiyin7Test, PushOrderReadsGarbageAndErrorPagesAsAbnormalResults) {
  auto driver = Prepared(fake_);
  fake_.SetToken(Json("tk"));
  struct Case {
    Fake::CannedReply reply;
    std::string logged;  // the reply as the log shows it: trimmed
  };
  // The first body has leading and trailing whitespace that the log trims. It carries result 1
  // with no success field and still succeeds. HTML and garbage bodies are logged trimmed as well.
  const Case cases[] = {
      {{.status = 200, .body = "  \n{\"data\":{\"result\":1}}\r\n"}, "{\"data\":{\"result\":1}}"},
      {{.status = 200, .body = "garbage{"}, "garbage{"},
      {{.status = 500, .body = "<html><body>500</body></html>\n", .content_type = "text/html"},
       "<html><body>500</body></html>"},
      {{.status = 200, .body = ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    fake_.SetReply(Fake::kAddOrder, c.reply);
    ::testing::internal::CaptureStdout();
    auto pushed = driver->PushOrder("T1", {}, "");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(pushed.log, "【天财】下单操作,参数 " + ExpectedOrderText("null", R"("")", "tk") + "\n【天财】下单操作,结果 " +
                              c.logged + "\n");
    // Only the first reply carries result 1.
    EXPECT_EQ(pushed.error.has_value(), &c != &cases[0]);
  }
}

TEST_F(Caiyin7Test, PointIdIsEscapedInTheBillQuery) {
  auto driver = Prepared(fake_);
  // The id contains a space, '&', '=', '/' and CJK characters. Unless it is escaped, the query
  // would split into extra keys or change the value the fake decodes.
  const std::string odd = "A 1&x=2/桌";
  fake_.SetBill(odd, {{"id", "bs-9"}, {"pointId", "T1-bill"}});
  auto pushed = driver->PushOrder(odd, {}, "");
  ASSERT_FALSE(pushed.error) << pushed.error->text();
  auto bills = fake_.requests_to(Fake::kTableBill);
  ASSERT_EQ(bills.size(), 1u);
  // Exactly one query key arrives, and its decoded value equals the original id.
  ASSERT_EQ(bills[0].query.size(), 1u);
  EXPECT_EQ(bills[0].query.begin()->first, "pointId");
  EXPECT_EQ(bills[0].query.begin()->second, odd);
}

// Six pushes run at once on one driver. Each order must carry a distinct token, and together the
// tokens must be exactly the set the fake handed out, so no push reuses another's token.
TEST_F(Caiyin7Test, ConcurrentPushesEachUseTheirOwnToken) {
  auto driver = Prepared(fake_);
  constexpr int kPushes = 6;
  std::vector<std::thread> threads;
  // Sized up front, so each thread writes only its own slot and nothing reallocates while the
  // threads run.
  std::vector<std::optional<Error>> errors(kPushes);
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < kPushes; ++i)
    threads.emplace_back([&, i] { errors[i] = driver->PushOrder("T1", {{"d" + std::to_string(i), "", 1}}, "").error; });
  for (auto& thread : threads) thread.join();
  ::testing::internal::GetCapturedStdout();
  for (const auto& error : errors) EXPECT_FALSE(error) << error->text();

  std::set<std::string> sent_tokens;
  for (const auto& order : fake_.requests_to(Fake::kAddOrder)) {
    auto params = Json::parse(Form(order, "params"));
    sent_tokens.insert(params["token_id"].get<std::string>());
  }
  auto handed_out = fake_.tokens_sent();
  EXPECT_EQ(sent_tokens.size(), static_cast<size_t>(kPushes));
  EXPECT_EQ(sent_tokens, std::set<std::string>(handed_out.begin(), handed_out.end()));
}

// ---- Configuration ------------------------------------------------------------------------

TEST_F(Caiyin7Test, ConfigAndInfoOfAnInstance) {
  auto blank = MakeDriver(kInfo, "");
  // An empty config is reported as JSON with every field empty or zero, in the key order server,
  // account, password, pos_index.
  EXPECT_EQ(blank->GetConfig(), R"({"server":"","account":"","password":"","pos_index":0})");
  EXPECT_EQ(blank->GetDriverInfo().name, "天财商龙v7");
  EXPECT_EQ(blank->GetDriverInfo().package, "caiyin7");
  // A stored text is given back as it is, valid or not.
  EXPECT_EQ(MakeDriver(kInfo, "{not json")->GetConfig(), "{not json");
}

TEST_F(Caiyin7Test, TestConfigRefusesTextsItCannotUseWithoutSending) {
  struct Case {
    std::string config;
    std::string error;  // empty: the decoding error, announced by a log line
  };
  const std::string server = fake_.base_url();
  // Empty text is nil. Malformed JSON and a server given as a number fail to decode and print
  // 格式化代码. A missing or empty server, account or password is invalid without any output.
  const Case cases[] = {
      {"", "drivesCaiman7 config is nil"},
      {"{oops", ""},
      {R"({"server":1})", ""},
      {ConfigText("", "admin", "secret"), "drivesCaiman7 config invalid"},
      {ConfigText(server, "", "secret"), "drivesCaiman7 config invalid"},
      {ConfigText(server, "admin", ""), "drivesCaiman7 config invalid"},
      {R"({"server":")" + server + R"(","account":"admin"})", "drivesCaiman7 config invalid"},
  };
  // The instance's own empty config does not matter; TestConfig checks only the text passed in.
  auto driver = MakeDriver(kInfo, "", kTimeouts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ::testing::internal::CaptureStdout();
    auto report = driver->TestConfig(c.config);
    std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(report);
    if (c.error.empty()) {
      EXPECT_EQ(output, "格式化代码\n");
      EXPECT_FALSE(report.error().text().empty());
    } else {
      EXPECT_EQ(output, "");
      EXPECT_EQ(report.error().text(), c.error);
    }
  }
  // No case reaches the POS.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(Caiyin7Test, TestConfigReportsTheSignIn) {
  auto driver = MakeDriver(kInfo, "", kTimeouts);
  // pos_index is not looked at; no terminal is opened.
  auto accepted = driver->TestConfig(ConfigText(fake_.base_url() + "/", "admin", "secret", 99));
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(*accepted, "\n【天财】配置文件效验通过\n【天财】登录成功: " + kAcceptedSignIn);

  // A refused sign-in still returns a report rather than an error. The report names the account
  // and shows the reply.
  auto refused = driver->TestConfig(ConfigText(fake_.base_url(), "cashier", "nope"));
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(*refused, "\n【天财】配置文件效验通过\n【天财】登录失败: cashier " + kRefusedSignIn);

  auto requests = fake_.requests();
  ASSERT_EQ(Paths(requests), (std::vector<std::string>{"POST " + std::string(Fake::kSignIn),
                                                       "POST " + std::string(Fake::kSignIn)}));
  EXPECT_EQ(Form(requests[1], "userName"), "cashier");
  EXPECT_EQ(Form(requests[1], "passWord"), "nope");

  auto unreachable =
      driver->TestConfig(ConfigText(ClosedServer()));
  // Only a transport failure turns TestConfig into an error.
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().text().empty());
}

TEST_F(Caiyin7Test, TestConfigLeavesTheInstanceConnectionAsItWas) {
  Fake other;
  ASSERT_TRUE(other.Start());
  auto driver = Prepared(fake_);
  const std::string config = driver->GetConfig();
  const std::string session = fake_.sessions().back();

  // TestConfig signs in at the other fake and sends nothing else there.
  auto report = driver->TestConfig(ConfigText(other.base_url()));
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(Paths(other.requests()), (std::vector<std::string>{"POST " + std::string(Fake::kSignIn)}));

  ASSERT_TRUE(driver->GetPointList());
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The instance keeps its own server, session and config after the test sign-in.
  EXPECT_EQ(SessionCookie(requests[0]), session);
  EXPECT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(driver->GetConfig(), config);
}

TEST_F(Caiyin7Test, SetConfigHandsOutANewInstanceAndLeavesTheOldOneAsItWas) {
  Fake other("boss", "pw2");
  ASSERT_TRUE(other.Start());
  Script(other);
  auto driver = Prepared(fake_);
  const std::string old_config = driver->GetConfig();
  const std::string old_session = fake_.sessions().back();

  // pos_index 1 makes the new instance open pos-B on the other fake.
  const std::string new_config = ConfigText(other.base_url(), "boss", "pw2", 1);
  ::testing::internal::CaptureStdout();
  // SetConfig prepares the new instance straight away; its log is captured and dropped.
  auto changed = driver->SetConfig(new_config);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(changed.error) << changed.error->text();
  ASSERT_TRUE(changed.driver);
  // The result is a different instance; the old one keeps its config and session.
  EXPECT_NE(changed.driver, driver);
  EXPECT_EQ(changed.driver->GetConfig(), new_config);
  EXPECT_EQ(changed.driver->GetDriverInfo().package, "caiyin7");
  EXPECT_EQ(driver->GetConfig(), old_config);

  // The new instance was prepared against its own POS.
  auto prepared = other.requests();
  ASSERT_EQ(Paths(prepared), (std::vector<std::string>{"POST " + std::string(Fake::kSignIn),
                                                       "GET " + std::string(Fake::kOpeningPage),
                                                       "POST " + std::string(Fake::kOpenTerminal)}));
  EXPECT_EQ(Form(prepared[2], "bizParams"), R"({"posId":"pos-B","pettyCash":0,"isIgnoreIp":true})");
  // Preparing the new instance sends nothing to the old fake.
  EXPECT_TRUE(fake_.requests().empty());

  // Each instance keeps sending to its own POS with its own sign-in.
  other.ClearRequests();
  ASSERT_TRUE(driver->GetPointList());
  ASSERT_TRUE(changed.driver->GetPointList());
  auto old_requests = fake_.requests();
  auto new_requests = other.requests();
  ASSERT_EQ(old_requests.size(), 1u);
  ASSERT_EQ(new_requests.size(), 1u);
  EXPECT_EQ(SessionCookie(old_requests[0]), old_session);
  EXPECT_EQ(SessionCookie(new_requests[0]), other.sessions().back());
}

// A failed SetConfig still hands back a separate instance that keeps the old config and reuses the
// old session.
TEST_F(Caiyin7Test, SetConfigWithAnUnusableTextGivesACopyThatStillWorks) {
  auto driver = Prepared(fake_);
  const std::string old_config = driver->GetConfig();
  const std::string session = fake_.sessions().back();
  struct Case {
    std::string config;
    std::string error;  // empty: the decoding error
  };
  // Empty text fails as nil. Malformed JSON and a pos_index given as a string fail with a decoding
  // error.
  for (const Case& c : {Case{"", "drivesCaiman7 config is nil"}, Case{"{bad", ""}, Case{R"({"pos_index":"0"})", ""}}) {
    SCOPED_TRACE(c.config);
    fake_.ClearRequests();
    auto changed = driver->SetConfig(c.config);
    ASSERT_TRUE(changed.error);
    if (c.error.empty()) {
      EXPECT_FALSE(changed.error->text().empty());
    } else {
      EXPECT_EQ(changed.error->text(), c.error);
    }
    ASSERT_TRUE(changed.driver);
    EXPECT_NE(changed.driver, driver);
    EXPECT_EQ(changed.driver->GetConfig(), old_config);
    EXPECT_EQ(driver->GetConfig(), old_config);
    // A rejected config sends nothing.
    EXPECT_TRUE(fake_.requests().empty());

    ASSERT_TRUE(changed.driver->GetPointList());
    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The copy's first call carries the old session, so it did not sign in again.
    EXPECT_EQ(SessionCookie(requests[0]), session);
  }
}

}  // namespace
}  // namespace pelora::drives::caiyin7
