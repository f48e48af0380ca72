/*
 * Tests HttpClient against two kinds of loopback peer. RecordingServer is an httplib server that
 * records each request under a mutex and answers according to the path. RawSocket is a bare socket
 * that either refuses connections or accepts them without ever reading, which provokes connection
 * failures and time-outs. CaptureOneRequestHead reads the raw request bytes so a test can check
 * exactly how a header was sent. The tests cover parameter encoding, base-URL trimming, status and
 * redirect handling, cookie and default-header state, error texts and concurrent use.
 */
#include "base/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>


namespace pelora {
namespace {

// One request as the fake server saw it.
struct Seen {
  std::string method;
  std::string target;  // path and raw query, as sent
  std::string body;
  std::string content_type;
  std::string cookie;
  std::string token;
  // This flag is kept apart from token because get_header_value returns "" both for a missing
  // header and for an empty one.
  bool has_token = false;
};

// A loopback HTTP server that records every request and answers per path:
//   /login      sets the cookie "sid=abc123"
//   /fail       HTTP 500 with a body
//   /moved      302 to /elsewhere
//   /big        a body one byte over the reply limit
//   /echo       the raw query string as body
//   anything else: 200 "ok"
class RecordingServer {
 public:
  RecordingServer() {
    server_.set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method,
                req.target,
                req.body,
                req.get_header_value("Content-Type"),
                req.get_header_value("Cookie"),
                req.get_header_value("X-Token"),
                req.has_header("X-Token")};
      {
        // The handler runs on the server's worker threads, so parallel requests append to seen_
        // only under the lock.
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
      }
      if (req.path == "/login") {
        res.set_header("Set-Cookie", "sid=abc123; Path=/");
        res.set_content("in", "text/plain");
      } else if (req.path == "/fail") {
        res.status = 500;
        res.set_content(R"({"code":500,"message":"broken"})", "application/json");
      } else if (req.path == "/moved") {
        res.status = 302;
        res.set_header("Location", "/elsewhere");
      } else if (req.path == "/big") {
        // The body is exactly one byte longer than the client's reply limit.
        res.set_content(std::string(kMaxReplyBytes + 1, 'x'), "text/plain");
      } else if (req.path == "/echo") {
        auto query = req.target.find('?');
        // The echo body is the raw query without its '?': target "/echo?id=3-7" gives "id=3-7",
        // which the concurrency test compares per request.
        res.set_content(query == std::string::npos ? "" : req.target.substr(query + 1), "text/plain");
      } else {
        res.set_content("ok", "text/plain");
      }
    };
    // The pattern ".*" sends every GET and POST path to the one handler.
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    // The constructor spins until the server runs, so no test sends a request before the listener
    // is ready.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~RecordingServer() {
    // stop must come before join, because listen_after_bind does not return until the server is
    // stopped.
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    // A copy is returned, so a caller can inspect it while more requests arrive.
    return seen_;
  }
  Seen last() {
    std::lock_guard lock(mutex_);
    // With no requests recorded, an empty Seen is returned, so comparisons see empty fields
    // instead of reading past the vector.
    return seen_.empty() ? Seen{} : seen_.back();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// A loopback socket bound to a free port. With listen() it accepts connections that nobody reads.
class RawSocket {
 public:
  explicit RawSocket(bool listening) {
    // sin_port stays zero from the value initialisation, so bind takes a free port and getsockname
    // reads it back.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Connections queue in the backlog even though nothing accepts them, so a client connects and
    // then waits with no reply.
    if (listening) ::listen(fd_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RawSocket() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting fd_ to -1 keeps the destructor from closing the descriptor a second time after an
    // explicit Close.
    fd_ = -1;
  }
  int fd() const { return fd_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Accepts one connection on `listener`, returns the request head it read and answers 200.
std::string CaptureOneRequestHead(const RawSocket& listener) {
  int connection = ::accept(listener.fd(), nullptr, nullptr);
  std::string head;
  char buffer[4096];
  // Reading stops at the blank line that ends the headers; a body, if any, is not read.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<size_t>(got));
  }
  // Content-Length 0 and Connection: close let the client finish the reply without waiting for
  // more data.
  const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ::send(connection, reply, sizeof(reply) - 1, 0);
  ::close(connection);
  return head;
}

TEST(EncodeParamsTest, SortsByNameKeepsRepeatsInOrderAndEscapes) {
  struct Case {
    Params params;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"secret", "s"}, {"key", "k"}}, "key=k&secret=s"},
      {{{"b", "2"}, {"a", "z"}, {"b", "1"}, {"a", "y"}}, "a=z&a=y&b=2&b=1"},
      {{{"q", "a b&c=d+e/f?"}}, "q=a+b%26c%3Dd%2Be%2Ff%3F"},
      {{{"name", "宫保鸡丁"}}, "name=%E5%AE%AB%E4%BF%9D%E9%B8%A1%E4%B8%81"},
      {{{"x y", "-_.~"}}, "x+y=-_.~"},
      {{{"empty", ""}}, "empty="},
  };
  // The cases expect names sorted, repeated names kept in their given order, a space sent as '+',
  // UTF-8 bytes as %XX, and -_.~ left as is.
  for (const auto& c : cases) EXPECT_EQ(EncodeParams(c.params), c.want);
}

TEST(HttpClientRequestTest, SendsQueryFormAndJsonAsWritten) {
  RecordingServer server;
  HttpClient client(server.url());

  ASSERT_TRUE(client.Get("/api/open/orders", {{"page", "2"}, {"limit", "50"}}));
  Seen get = server.last();
  EXPECT_EQ(get.method, "GET");
  // The parameters arrive sorted, so limit comes before page even though page was given first.
  EXPECT_EQ(get.target, "/api/open/orders?limit=50&page=2");
  EXPECT_EQ(get.body, "");

  ASSERT_TRUE(client.Get("/search?fixed=1", {{"q", "a b"}}));
  // New parameters are appended with '&' after a query that the path already carries.
  EXPECT_EQ(server.last().target, "/search?fixed=1&q=a+b");

  ASSERT_TRUE(client.Get("/plain"));
  EXPECT_EQ(server.last().target, "/plain");

  ASSERT_TRUE(client.PostForm("/form", {{"user", "张三"}, {"pass", "p&w=d"}}, {{"access_token", "t"}}));
  Seen form = server.last();
  EXPECT_EQ(form.method, "POST");
  // PostForm's third argument goes into the query string, while the form itself becomes the
  // sorted, encoded body.
  EXPECT_EQ(form.target, "/form?access_token=t");
  EXPECT_EQ(form.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(form.body, "pass=p%26w%3Dd&user=%E5%BC%A0%E4%B8%89");

  const std::string json = R"({"b":1,"a":[true,"桌"]})";
  ASSERT_TRUE(client.PostJson("/json", json));
  Seen posted = server.last();
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.content_type, "application/json");
  EXPECT_EQ(posted.body, json);

  ASSERT_TRUE(client.Post("/nobody", {{"id", "7"}}));
  Seen bare = server.last();
  EXPECT_EQ(bare.method, "POST");
  EXPECT_EQ(bare.target, "/nobody?id=7");
  EXPECT_EQ(bare.body, "");
}

TEST(HttpClientRequestTest, BaseUrlLosesEveryTrailingSlash) {
  RecordingServer server;
  struct Case {
    std::string base;
    std::string want_base;
    std::string want_target;
  };
  const Case cases[] = {
      {server.url(), server.url(), "/api/open/auth"},
      {server.url() + "/", server.url(), "/api/open/auth"},
      {server.url() + "///", server.url(), "/api/open/auth"},
      {server.url() + "/prefix//", server.url() + "/prefix", "/prefix/api/open/auth"},
  };
  for (const auto& c : cases) {
    HttpClient client(c.base);
    EXPECT_EQ(client.base_url(), c.want_base);
    ASSERT_TRUE(client.Get("/api/open/auth"));
    EXPECT_EQ(server.last().target, c.want_target) << c.base;
  }
}

TEST(HttpClientRequestTest, AnyHttpStatusIsAReplyAndRedirectsAreNotFollowed) {
  RecordingServer server;
  HttpClient client(server.url());

  auto failed = client.Get("/fail");
  ASSERT_TRUE(failed) << failed.error().text();
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, R"({"code":500,"message":"broken"})");

  auto moved = client.Get("/moved");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->status, 302);
  // Two recorded requests mean the 302 was returned as it came, without the client following it.
  EXPECT_EQ(server.seen().size(), 2u);  // nothing fetched from /elsewhere

  auto ok = client.Get("/fine");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "ok");
}

TEST(HttpClientStateTest, CookiesStayWithTheirClient) {
  RecordingServer server;
  HttpClient signed_in(server.url());
  HttpClient other(server.url());

  ASSERT_TRUE(signed_in.PostForm("/login", {{"user", "u"}}));
  ASSERT_TRUE(signed_in.Get("/tables"));
  EXPECT_EQ(server.last().cookie, "sid=abc123");

  ASSERT_TRUE(other.Get("/tables"));
  EXPECT_EQ(server.last().cookie, "");

  // Requests in parallel run on separate connections and still share the one cookie store.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Each thread reuses signed_in, so all four requests draw on the cookie set by /login.
    threads.emplace_back([&] { EXPECT_TRUE(signed_in.Get("/parallel")); });
  }
  for (auto& thread : threads) thread.join();
  int with_cookie = 0;
  for (const auto& request : server.seen()) {
    if (request.target == "/parallel" && request.cookie == "sid=abc123") ++with_cookie;
  }
  EXPECT_EQ(with_cookie, 4);
}

TEST(HttpClientStateTest, ReplacedDefaultHeaderGoesWithTheNextRequest) {
  RecordingServer server;
  HttpClient client(server.url());

  ASSERT_TRUE(client.Get("/a"));
  EXPECT_FALSE(server.last().has_token);

  client.SetDefaultHeader("X-Token", "first");
  ASSERT_TRUE(client.Get("/b"));
  EXPECT_EQ(server.last().token, "first");

  client.SetDefaultHeader("X-Token", "second");
  ASSERT_TRUE(client.PostJson("/c", "{}"));
  EXPECT_EQ(server.last().token, "second");

  // A line break in a value cannot add a header of its own.
  client.SetDefaultHeader("X-Token", "abc\r\nX-Injected: 1");
  ASSERT_TRUE(client.Get("/e"));
  // The CR and LF are removed from the value, and the remaining text stays inside the one X-Token
  // header.
  EXPECT_EQ(server.last().token, "abcX-Injected: 1");
}

TEST(HttpClientStateTest, EmptyDefaultHeaderIsSentWithAnEmptyValue) {
  RawSocket listener(/*listening=*/true);
  HttpClient client(listener.url());
  client.SetDefaultHeader("open-token", "");
  std::string head;
  // The capture runs on its own thread because client.Get blocks until the reply is sent.
  std::thread capture([&] { head = CaptureOneRequestHead(listener); });
  auto got = client.Get("/api/open/dishes");
  capture.join();
  ASSERT_TRUE(got) << got.error().text();
  // An empty value is sent as the header name with nothing after the colon.
  EXPECT_NE(head.find("\r\nopen-token:\r\n"), std::string::npos) << head;
}

TEST(HttpClientFailureTest, RefusedConnectionNamesMethodAndUrlWithoutQuery) {
  RawSocket closed(/*listening=*/false);
  std::string base = closed.url();
  // Once the never-listening socket is closed, connecting to its port is expected to be refused.
  closed.Close();  // nothing listens there any more
  HttpClient client(base + "/");

  auto got = client.Get("/api/open/orders", {{"token", "very-secret-token"}});
  ASSERT_FALSE(got);
  // The error text names the method and the URL but not the query, so the token never appears in
  // it.
  EXPECT_EQ(got.error().text(), "Get \"" + base + "/api/open/orders\": Couldn't connect to server");

  auto posted = client.PostForm("/login?access_token=hidden", {{"password", "pw"}});
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().text(), "Post \"" + base + "/login\": Couldn't connect to server");
}

TEST(HttpClientFailureTest, ServerThatNeverAnswersFailsByTheTotalTimeout) {
  // A socket that listens but never reads or answers: the connection is made, no reply ever comes.
  RawSocket silent(/*listening=*/true);
  std::string base = silent.url();
  HttpClient client(base, HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  auto got = client.Get("/slow", {{"token", "t0ken"}});

  ASSERT_FALSE(got);
  // The connection itself succeeds, so the failure reported is the time-out, not a refused
  // connection.
  EXPECT_EQ(got.error().text(), "Get \"" + base + "/slow\": Timeout was reached");
}

TEST(HttpClientFailureTest, ReplyOverTheSizeLimitIsAnError) {
  RecordingServer server;
  HttpClient client(server.url());
  auto got = client.Get("/big");
  ASSERT_FALSE(got);
  // Only the method-and-URL prefix is checked, because the cause text that follows is not fixed
  // here.
  EXPECT_NE(got.error().text().find("Get \"" + server.url() + "/big\": "), std::string::npos)
      << got.error().text();

  // The client stays usable afterwards.
  auto next = client.Get("/after");
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->body, "ok");
}

TEST(HttpClientConcurrencyTest, ParallelRequestsGetTheirOwnRepliesAndWholeHeaders) {
  RecordingServer server;
  HttpClient client(server.url());
  // The 64-character tokens make a header torn between the two values visible as mixed text, which
  // the check below catches.
  const std::string old_token(64, 'o');
  const std::string new_token(64, 'n');
  client.SetDefaultHeader("X-Token", old_token);

  constexpr int kThreads = 8;
  constexpr int kRequestsEach = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        // Even threads use GET and odd threads use PostForm with the id in the query; both replies
        // echo that query.
        auto got = t % 2 == 0 ? client.Get("/echo", {{"id", id}})
                              : client.PostForm("/echo", {{"x", "1"}}, {{"id", id}});
        // A failure, or a reply carrying another request's id, counts as wrong.
        if (!got || got->body != "id=" + id) ++wrong;
      }
    });
  }
  std::thread swapper([&] {
    // The swapper replaces the default header while the requests are in flight.
    for (int i = 0; i < 50; ++i) client.SetDefaultHeader("X-Token", i % 2 ? old_token : new_token);
  });
  for (auto& thread : threads) thread.join();
  swapper.join();

  EXPECT_EQ(wrong.load(), 0);
  auto seen = server.seen();
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRequestsEach));
  std::set<std::string> targets;
  for (const auto& request : seen) {
    targets.insert(request.target);
    EXPECT_TRUE(request.token == old_token || request.token == new_token) << request.token;
  }
  // As many distinct targets as requests means each request arrived exactly once.
  EXPECT_EQ(targets.size(), static_cast<size_t>(kThreads * kRequestsEach));
}

}  // namespace
}  // namespace pelora
