// The HTTP engine: routing and status codes, the static tree, failure recovery, the browser
// protections, the request log and the reading of form bodies. Each test runs a real engine on a
// free loopback port with routes of its own.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "routers/http_engine.h"
#include "routers/request_log.h"

namespace pelora::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A running engine serving on 127.0.0.1 until the test ends.
class RunningEngine {
 public:
  // By default, the guard is built with the box name "pelora-box" and no extra host names. The
  // engine sits behind a unique_ptr so the fixture can hand out references to it.
  explicit RunningEngine(RequestGuard guard = RequestGuard("pelora-box", {}))
      : engine_(std::make_unique<HttpEngine>(std::move(guard))) {}
  // Stop comes before the join so that Serve returns. The joinable check covers a Start that
  // failed before the thread was created.
  ~RunningEngine() {
    engine_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  Router& router() { return engine_->router(); }
  HttpEngine& engine() { return *engine_; }

  void Start() {
    // Port 0 lets the operating system pick a free port; port() later reports the one bound.
    auto bound = engine_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(bound) << bound.error().text();
    thread_ = std::thread([this] { engine_->Serve(); });
    // Serve runs on its own thread, so this polls up to 1000 times at 5 ms, about five seconds,
    // until the engine reports it is running.
    for (int i = 0; i < 1000 && !engine_->IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(engine_->IsRunning());
  }
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", engine_->port());
    // Redirects are not followed, so the tests see the 301 or 307 reply itself.
    client.set_follow_location(false);
    client.set_url_encode(false);  // targets arrive exactly as the test writes them
    return client;
  }

 private:
  std::unique_ptr<HttpEngine> engine_;
  std::thread thread_;
};

Handler Reply(std::string body) {
  // Captures the body by value, so the handler outlives the caller's string.
  return [body](Context& c) { c.Text(200, body); };
}

// Sends a raw request so paths and headers arrive exactly as written.
httplib::Result Send(httplib::Client& client, const std::string& method, const std::string& target,
                     httplib::Headers headers = {}, std::string body = "", std::string type = "") {
  // The target goes into path unchanged, query included. Content-Type is set only when a body or
  // type is given, so bodiless requests carry no such header.
  httplib::Request request;
  request.method = method;
  request.path = target;
  request.headers = std::move(headers);
  if (!body.empty() || !type.empty()) {
    request.body = std::move(body);
    request.set_header("Content-Type", type);
  }
  return client.send(request);
}

class RoutingTest : public ::testing::Test {
 protected:
  // All four routes are registered before Start, so the route table is fixed while serving.
  void SetUp() override {
    server_.router().Add("GET", "/", "root", Reply("root"));
    server_.router().Add("GET", "/install", "install", Reply("install"));
    server_.router().Add("POST", "/api/app/push/orders/retry", "retry", Reply("retry"));
    server_.router().Add("GET", "/api/pl/dishes/list", "dishes", Reply("dishes"));
    server_.Start();
  }
  RunningEngine server_;
};

TEST_F(RoutingTest, StatusCodesFollowTheRouteTable) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;      // exact body, or nullptr for "not checked"
    const char* location;  // expected Location header, or nullptr for none
  };
  // Matching is exact and case-sensitive by method and path; the query is ignored. A trailing
  // slash redirects only when the slash-less path has a route for the same method: 301 for GET and
  // 307 for POST, so method and body are kept. The query is carried into Location, and "//" is not
  // collapsed.
  const Case cases[] = {
      {"GET", "/", 200, "root", nullptr},
      {"GET", "/install", 200, "install", nullptr},
      {"GET", "/install?x=1", 200, "install", nullptr},
      {"POST", "/api/app/push/orders/retry", 200, "retry", nullptr},
      {"GET", "/nowhere", 404, "404 page not found", nullptr},
      {"POST", "/", 404, "404 page not found", nullptr},
      {"PUT", "/install", 404, "404 page not found", nullptr},
      {"DELETE", "/install", 404, "404 page not found", nullptr},
      {"GET", "/api/app/push/orders/retry", 404, "404 page not found", nullptr},
      {"POST", "/install", 404, "404 page not found", nullptr},
      {"GET", "/INSTALL", 404, "404 page not found", nullptr},
      {"GET", "/install/x", 404, "404 page not found", nullptr},
      {"GET", "/install/", 301, nullptr, "/install"},
      {"GET", "/install/?a=b", 301, nullptr, "/install?a=b"},
      {"GET", "/api/pl/dishes/list/", 301, nullptr, "/api/pl/dishes/list"},
      {"POST", "/api/app/push/orders/retry/", 307, "", "/api/app/push/orders/retry"},
      {"POST", "/install/", 404, "404 page not found", nullptr},  // no POST route to redirect to
      {"GET", "/install//", 404, "404 page not found", nullptr},
  };
  auto client = server_.Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto reply = Send(client, c.method, c.target);
    // An ASSERT here ends the whole table test at the first transport failure, since later cases
    // share the connection.
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, c.status);
    if (c.body) {
      EXPECT_EQ(reply->body, c.body);
    }
    if (c.location) {
      EXPECT_EQ(reply->get_header_value("Location"), c.location);
    } else {
      EXPECT_FALSE(reply->has_header("Location"));
    }
    // Unmatched routes answer with the plain-text body "404 page not found".
    if (c.status == 404) {
      EXPECT_THAT(reply->get_header_value("Content-Type"), HasSubstr("text/plain"));
    }
  }
}

TEST_F(RoutingTest, GetRedirectCarriesALinkToTheTarget) {
  auto client = server_.Client();
  auto reply = client.Get("/install/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 301);
  // Besides Location, a GET redirect carries a small HTML body linking to the target.
  EXPECT_THAT(reply->body, HasSubstr("<a href=\"/install\">"));
  EXPECT_THAT(reply->get_header_value("Content-Type"), HasSubstr("text/html"));
}

TEST(RouteListing, NamesMethodPathAndHandlerInOrder) {
  Router router;
  router.Add("GET", "/", "IndexController.Index", Reply(""));
  // Group prefixes concatenate, so "/api" then "/app" then "/sync/pl/dishes" registers
  // "/api/app/sync/pl/dishes".
  RouteGroup(router, "/api").Group("/app").Post("/sync/pl/dishes", "ApiController.AppSyncPlDishesList", Reply(""));
  router.AddTree("GET", "/static", "static files", Reply(""));
  auto lines = router.Listing();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("GET +/ +--> IndexController.Index"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("POST +/api/app/sync/pl/dishes +--> ApiController.AppSyncPlDishesList"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex("GET +/static/\\*filepath +--> static files"));
}

// --- static tree -----------------------------------------------------------------------------

const assets::Asset kTree[] = {
    {"css/install.css", "body{}"},
    {"css/manage.css", ".m{}"},
    {"js/install.js", "console.log('install')"},
    {"js/install/screen-a.js", "a()"},
    {"js/manage.js", "console.log('manage')"},
    {"logo.png", "\x89PNG"},
};

class StaticTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.router().Add("GET", "/", "root", Reply("root"));
    // Mounts kTree under /static next to the router's own routes.
    server_.engine().AddStaticTree(kTree);
    server_.Start();
  }
  RunningEngine server_;
};

// The Content-Type comes from the file's extension; the body is the asset's bytes unchanged.
TEST_F(StaticTreeTest, FilesComeWithTheirContentType) {
  auto client = server_.Client();
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"/static/js/manage.js", "console.log('manage')", "text/javascript"},
      {"/static/css/install.css", "body{}", "text/css"},
      {"/static/js/install/screen-a.js", "a()", "text/javascript"},
      {"/static/logo.png", "\x89PNG", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = client.Get(c.path);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_THAT(reply->get_header_value("Content-Type"), HasSubstr(c.type));
  }
}

TEST_F(StaticTreeTest, HeadGivesTheSameHeadersWithoutBody) {
  auto client = server_.Client();
  auto get = client.Get("/static/js/manage.js");
  auto head = client.Head("/static/js/manage.js");
  ASSERT_TRUE(get);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->get_header_value("Content-Type"), get->get_header_value("Content-Type"));
  // HEAD reports the Content-Length the GET body would have, while sending no body.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size()));
}

TEST_F(StaticTreeTest, FoldersAreListedOrRedirected) {
  auto client = server_.Client();
  // A folder path without a trailing slash answers 301 to the slash form.
  auto redirect = client.Get("/static/js");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->get_header_value("Location"), "/static/js/");

  auto listing = client.Get("/static/js/");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  EXPECT_THAT(listing->get_header_value("Content-Type"), HasSubstr("text/html"));
  EXPECT_THAT(listing->body, HasSubstr("<pre>"));
  EXPECT_THAT(listing->body, HasSubstr("<a href=\"install.js\">install.js</a>"));
  EXPECT_THAT(listing->body, HasSubstr("<a href=\"install/\">install/</a>"));
  EXPECT_THAT(listing->body, HasSubstr("<a href=\"manage.js\">manage.js</a>"));
  // A listing is an HTML <pre> of the folder's direct children only, with subfolders shown with a
  // trailing slash.
  EXPECT_THAT(listing->body, Not(HasSubstr("screen-a.js")));  // only the folder's own entries

  auto root = client.Get("/static/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_THAT(root->body, HasSubstr("<a href=\"css/\">css/</a>"));
  EXPECT_THAT(root->body, HasSubstr("<a href=\"logo.png\">logo.png</a>"));

  auto bare = client.Get("/static");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 301);
  EXPECT_EQ(bare->get_header_value("Location"), "/static/");
}

TEST_F(StaticTreeTest, MissingEntriesAndEscapesGiveAnEmpty404) {
  // Anything that is not an exact file or folder of the tree ends in 404 with an empty body,
  // unlike the router's text 404. This includes a file path with a slash, encoded or plain dot
  // segments, doubled slashes, backslashes and NUL bytes.
  const char* targets[] = {
      "/static/js/missing.js",
      "/static/nothing/",
      "/static/js/manage.js/",
      "/static/../static/js/manage.js",
      "/static/js/../js/manage.js",
      "/static/%2e%2e/static/js/manage.js",
      "/static/js/%2E%2E/js/manage.js",
      "/static/js/..%2fjs/manage.js",
      "/static/js%2f..%2fjs/manage.js",
      "/static/./js/manage.js",
      "/static/js//manage.js",
      "/static/js\\manage.js",
      "/static/js%5cmanage.js",
      "/static/js/manage.js%00.png",
      "/static/js/manage.js%00",
      "/static/%00/",
      "/static/..",
      "/static/../",
  };
  auto client = server_.Client();
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    auto reply = Send(client, "GET", target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "");
  }
}

TEST_F(StaticTreeTest, OnlyGetAndHeadReachTheTree) {
  auto client = server_.Client();
  // The tree answers only GET and HEAD; a POST falls through to the router's text 404.
  auto reply = client.Post("/static/js/manage.js", "", "text/plain");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "404 page not found");
}

// --- failure recovery ------------------------------------------------------------------------

TEST(Recovery, AnEscapingExceptionGives500AndServingGoesOn) {
  RunningEngine server;
  server.router().Add("GET", "/boom", "boom", [](Context& c) {
    // The header and text set before the throw must not reach the client: a 500 replaces the
    // half-built reply.
    c.response().set_header("X-Half", "built");
    c.Text(200, "half a reply");
    throw std::runtime_error("the handler broke");
  });
  // An exception not derived from std::exception is caught too and also gives 500.
  server.router().Add("GET", "/odd", "odd", [](Context&) { throw 42; });
  server.router().Add("GET", "/fine", "fine", Reply("fine"));
  server.Start();
  auto client = server.Client();

  ::testing::internal::CaptureStderr();
  // The query and the Authorization header carry secrets that the stderr report must leave out or
  // mask, while ordinary headers such as X-Trace appear in full.
  auto broken = client.Get("/boom?secret=hunter2", {{"Authorization", "Bearer s3cr3t"}, {"X-Trace", "t-1"}});
  auto odd = client.Get("/odd");
  std::string report = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(broken->body, "");
  EXPECT_FALSE(broken->has_header("X-Half"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->status, 500);

  EXPECT_THAT(report, HasSubstr("the handler broke"));
  EXPECT_THAT(report, HasSubstr("GET /boom"));
  EXPECT_THAT(report, HasSubstr("X-Trace: t-1"));
  EXPECT_THAT(report, HasSubstr("Authorization: *"));
  EXPECT_THAT(report, Not(HasSubstr("s3cr3t")));
  EXPECT_THAT(report, Not(HasSubstr("hunter2")));

  // Several later requests prove the engine keeps serving after handler failures.
  for (int i = 0; i < 3; ++i) {
    auto fine = client.Get("/fine");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
    EXPECT_EQ(fine->body, "fine");
  }
}

// --- browser protections -----------------------------------------------------------------------

TEST(BrowserProtections, HostAndOriginChecks) {
  // Extra host names are trimmed, so " kitchen.example " admits "kitchen.example"; the box name is
  // matched without regard to case.
  RunningEngine server(RequestGuard("Pelora-Box", {"till.lan", " kitchen.example "}));
  // Atomic because the handler increments it on the server thread while the test reads it.
  std::atomic<int> posts{0};
  server.router().Add("GET", "/page", "page", Reply("page"));
  server.router().Add("POST", "/api/app/sync/pl/dishes", "sync", [&posts](Context& c) {
    ++posts;
    c.Text(200, "done");
  });
  server.router().Add("POST", "/form", "form", Reply("form"));
  server.Start();
  auto client = server.Client();

  struct Case {
    const char* method;
    const char* path;
    const char* host;    // nullptr: the client's own "127.0.0.1:port"
    const char* origin;  // nullptr: none
    int status;
    bool handler_runs;
  };
  const Case cases[] = {
      {"GET", "/page", nullptr, nullptr, 200, true},
      {"GET", "/page", "localhost:8091", nullptr, 200, true},
      {"GET", "/page", "LOCALHOST", nullptr, 200, true},
      {"GET", "/page", "192.168.1.20:8091", nullptr, 200, true},
      {"GET", "/page", "[::1]:8091", nullptr, 200, true},
      {"GET", "/page", "[fe80::1ff:fe23:4567:890a]", nullptr, 200, true},
      {"GET", "/page", "pelora-box:8091", nullptr, 200, true},
      {"GET", "/page", "PELORA-BOX", nullptr, 200, true},
      {"GET", "/page", "till.lan:8091", nullptr, 200, true},
      {"GET", "/page", "kitchen.example", nullptr, 200, true},
      {"GET", "/page", "evil.example", nullptr, 403, false},
      {"GET", "/page", "evil.example:8091", nullptr, 403, false},
      {"GET", "/page", "127.0.0.1.evil.example", nullptr, 403, false},
      {"GET", "/page", "localhost.evil.example", nullptr, 403, false},
      {"GET", "/page", "999.1.1.1", nullptr, 403, false},
      {"GET", "/page", "[not-v6]:8091", nullptr, 403, false},
      {"GET", "/page", "localhost:80x", nullptr, 403, false},
      {"POST", "/api/app/sync/pl/dishes", "localhost:8091", nullptr, 200, true},
      {"POST", "/api/app/sync/pl/dishes", "localhost:8091", "http://localhost:8091", 200, true},
      {"POST", "/api/app/sync/pl/dishes", "LocalHost:8091", "http://localhost:8091", 200, true},
      {"POST", "/api/app/sync/pl/dishes", "localhost:8091", "http://evil.example", 403, false},
      {"POST", "/api/app/sync/pl/dishes", "localhost:8091", "http://localhost:9999", 403, false},
      {"POST", "/api/app/sync/pl/dishes", "localhost:8091", "https://localhost:8091", 403, false},
      {"POST", "/api/app/sync/pl/dishes", "localhost:8091", "null", 403, false},
      {"POST", "/api/app/sync/pl/dishes", "evil.example", "http://evil.example", 403, false},
      {"POST", "/form", "localhost:8091", "http://evil.example", 200, true},  // outside /api
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " host=" + (c.host ? c.host : "-") +
                 " origin=" + (c.origin ? c.origin : "-"));
    httplib::Headers headers;
    if (c.host) headers.emplace("Host", c.host);
    if (c.origin) headers.emplace("Origin", c.origin);
    int before = posts.load();
    auto reply = c.method == std::string("GET") ? Send(client, "GET", c.path, headers)
                                                : Send(client, "POST", c.path, headers, "list=[]",
                                                       "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // A refused request still gets a non-empty explanation body.
    if (c.status == 403) {
      EXPECT_FALSE(reply->body.empty());
    }
    if (c.path == std::string("/api/app/sync/pl/dishes")) {
      // The counter proves the handler did not run for refused requests, not just that the status
      // was 403.
      EXPECT_EQ(posts.load() - before, c.handler_runs ? 1 : 0);
    }
  }
}

TEST(BrowserProtections, RequestWithoutHostPasses) {
  httplib::Request request;
  request.method = "POST";
  request.path = "/api/drive/apps/use";
  // Check returns a value only when refusing: a request without a Host header passes, while a
  // foreign one is refused.
  EXPECT_FALSE(RequestGuard("box", {}).Check(request).has_value());
  request.set_header("Host", "elsewhere.example");
  EXPECT_TRUE(RequestGuard("box", {}).Check(request).has_value());
}

TEST(BrowserProtections, IpLiterals) {
  // IPv4 needs exactly four dot-separated decimal parts, each at most 255.
  EXPECT_TRUE(IsIpv4Literal("10.0.0.1"));
  EXPECT_TRUE(IsIpv4Literal("255.255.255.255"));
  EXPECT_FALSE(IsIpv4Literal("256.0.0.1"));
  EXPECT_FALSE(IsIpv4Literal("1.2.3"));
  EXPECT_FALSE(IsIpv4Literal("1.2.3.4.5"));
  EXPECT_FALSE(IsIpv4Literal("1.2.3."));
  EXPECT_FALSE(IsIpv4Literal("a.b.c.d"));
  // IPv6 allows at most eight groups of up to four hex digits, one "::", an IPv4 tail and a
  // "%zone" suffix.
  EXPECT_TRUE(IsIpv6Literal("::1"));
  EXPECT_TRUE(IsIpv6Literal("::"));
  EXPECT_TRUE(IsIpv6Literal("2001:db8::8a2e:370:7334"));
  EXPECT_TRUE(IsIpv6Literal("1:2:3:4:5:6:7:8"));
  EXPECT_TRUE(IsIpv6Literal("::ffff:192.168.1.1"));
  EXPECT_TRUE(IsIpv6Literal("fe80::1%eth0"));
  EXPECT_FALSE(IsIpv6Literal("1:2:3:4:5:6:7:8:9"));
  EXPECT_FALSE(IsIpv6Literal("1::2::3"));
  EXPECT_FALSE(IsIpv6Literal("12345::1"));
  EXPECT_FALSE(IsIpv6Literal("evil.example"));
  EXPECT_FALSE(IsIpv6Literal("1:2:3:4:5:6:7"));
}

// --- request log ---------------------------------------------------------------------------------

TEST(RequestLog, OneLinePerRequestWithoutTheQuery) {
  RunningEngine server;
  server.router().Add("GET", "/api/pl/merchant/info", "info", [](Context& c) {
    // The text attached here becomes the last field of the log line.
    c.AttachError("参数缺失。");
    c.Text(200, "{}");
  });
  server.Start();
  auto client = server.Client();
  ::testing::internal::CaptureStdout();
  auto reply = client.Get("/api/pl/merchant/info?secret=hunter2&key=k-77");
  // The line break arrives percent-encoded; the log writes it as "\x0a", so it cannot start a
  // forged line.
  auto missing = Send(client, "GET", "/nowhere%0aforged");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply);
  ASSERT_TRUE(missing);

  // The line format is date, time, status, latency, client IP, method, quoted path without the
  // query and the attached error, each field separated by " | ".
  EXPECT_THAT(out, ::testing::ContainsRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} - [0-9]{2}:[0-9]{2}:[0-9]{2} \\| 200 \\|.*\\| +127\\.0\\.0\\.1 \\| GET +"
                       "\"/api/pl/merchant/info\" \\| 参数缺失。\n"));
  EXPECT_THAT(out, HasSubstr("| 404 |"));
  EXPECT_THAT(out, HasSubstr("\"/nowhere\\x0aforged\""));  // a line break in the path cannot forge a line
  EXPECT_THAT(out, Not(HasSubstr("hunter2")));
  EXPECT_THAT(out, Not(HasSubstr("k-77")));
  // Exactly two newlines means exactly one line per request.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_THAT(out, Not(HasSubstr("\033[")));  // not a console: no colours
}

TEST(RequestLog, ColoursOnlyWhenAsked) {
  RequestLogEntry entry{std::chrono::system_clock::now(), 404, std::chrono::microseconds(1500), "10.0.0.2", "POST",
                        "/x", {}};
  // The second argument alone decides colours; they are ANSI escape sequences.
  EXPECT_THAT(FormatRequestLogLine(entry, true), HasSubstr("\033["));
  EXPECT_THAT(FormatRequestLogLine(entry, false), Not(HasSubstr("\033[")));
  // A latency of 1500 microseconds prints as "1.500ms".
  EXPECT_THAT(FormatRequestLogLine(entry, false), HasSubstr("1.500ms"));
}

// --- form and query reading ----------------------------------------------------------------------

class FormReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads the query for GET and the form body otherwise; a missing key reads as an empty string.
    auto echo = [](Context& c) {
      bool get = c.request().method == "GET";
      auto read = [&](const char* key) { return get ? c.Query(key) : c.PostForm(key); };
      c.Text(200, read("list") + "|" + read("id") + "|" + read("missing"));
    };
    server_.router().Add("GET", "/read", "read", echo);
    server_.router().Add("POST", "/read", "read", echo);
    server_.Start();
  }
  RunningEngine server_;
};

TEST_F(FormReadingTest, UrlEncodedBodyFirstValueWinsAndQueryIsIgnored) {
  auto client = server_.Client();
  // PostForm reads only the body: it decodes percent escapes, keeps the first of repeated keys and
  // never falls back to the query.
  auto reply = client.Post("/read?id=from-query&list=from-query", "list=%5B%7B%22a%22%3A1%7D%5D&id=7&id=8&list=second",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "[{\"a\":1}]|7|");

  // An empty form body with a query string still reads every key as empty.
  auto only_query = client.Post("/read?id=9", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(only_query);
  EXPECT_EQ(only_query->body, "||");
}

TEST_F(FormReadingTest, MultipartBodyFirstValueWins) {
  auto client = server_.Client();
  httplib::MultipartFormDataItems items = {
      {"list", "[{\"name\":\"宫保鸡丁\"}]", "", ""},
      {"id", "3", "", ""},
      {"id", "4", "", ""},
      {"list", "later", "", ""},
  };
  // Multipart bodies follow the same rule: the first value wins and the query is ignored.
  auto reply = client.Post("/read?id=from-query", items);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "[{\"name\":\"宫保鸡丁\"}]|3|");
}

TEST_F(FormReadingTest, QueryFirstValueWinsAndPlusIsASpace) {
  auto client = server_.Client();
  // In a query, '+' decodes to a space and "%2B" to a literal plus; the first id wins.
  auto reply = client.Get("/read?id=1&list=a+b%2Bc&id=2");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "a b+c|1|");
}

TEST_F(FormReadingTest, BodyOfAnotherTypeReadsAsEmpty) {
  auto client = server_.Client();
  // A body whose type is neither urlencoded nor multipart is not parsed as a form.
  auto reply = client.Post("/read", "id=5", "text/plain");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "||");
}

}  // namespace
}  // namespace pelora::server
