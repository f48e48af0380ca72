/*
 * Serves the Tiancai web calls under a path prefix; catch-all GET and POST handlers both feed
 * Handle. Handle strips the prefix and records the request with its query, form, headers and
 * cookies. It then answers a canned reply set for the path, or a 404 page, the sign-in answer, or
 * one of the session-protected calls. Sign-in hands out a session cookie kept in `sessions_`, and
 * every later call must present one of those. State is guarded by `mutex_`, and `released_` wakes
 * slow or hanging canned replies on Stop.
 */
#include "fakes/tiancai_fake.h"

#include <httplib.h>

#include <algorithm>
#include <utility>

namespace pelora::testing {
namespace {

// Keeps repeated keys, unlike a plain map; empty text gives an empty map.
std::multimap<std::string, std::string> ParseQueryText(const std::string& text) {
  httplib::Params params;
  if (!text.empty()) httplib::detail::parse_query_text(text, params);
  return {params.begin(), params.end()};
}

// Splits each Cookie header on ';', drops leading spaces and skips pieces without '='; a name seen
// twice keeps the later value, e.g. "a=1; a=2" gives a=2.
std::map<std::string, std::string> ParseCookies(const httplib::Request& request) {
  std::map<std::string, std::string> cookies;
  auto range = request.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& header = it->second;
    size_t at = 0;
    while (at < header.size()) {
      size_t end = header.find(';', at);
      if (end == std::string::npos) end = header.size();
      std::string pair = header.substr(at, end - at);
      size_t first = pair.find_first_not_of(' ');
      if (first != std::string::npos) pair = pair.substr(first);
      size_t equals = pair.find('=');
      if (equals != std::string::npos) cookies[pair.substr(0, equals)] = pair.substr(equals + 1);
      at = end + 1;
    }
  }
  return cookies;
}

// The first value for `key`, or "" when it is absent, which never matches a non-empty user or
// password.
std::string FirstOf(const std::multimap<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

TiancaiFake::TiancaiFake(std::string user, std::string password, std::string prefix)
    : user_(std::move(user)), password_(std::move(password)), prefix_(std::move(prefix)) {}

TiancaiFake::~TiancaiFake() { Stop(); }

bool TiancaiFake::Start() {
  server_ = std::make_unique<httplib::Server>();
  server_->set_tcp_nodelay(true);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handle("GET", request, response);
  });
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handle("POST", request, response);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stop() only works once the accept loop runs; the socket already queues connections meanwhile.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

void TiancaiFake::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Includes the prefix, so clients build their URLs under it.
std::string TiancaiFake::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + prefix_; }

void TiancaiFake::SetPosBtns(Json buttons) {
  std::lock_guard lock(mutex_);
  pos_btns_ = std::move(buttons);
}

void TiancaiFake::SetPointList(Json point_list_json) {
  std::lock_guard lock(mutex_);
  point_list_ = std::move(point_list_json);
}

void TiancaiFake::SetDishes(Json items) {
  std::lock_guard lock(mutex_);
  dishes_ = std::move(items);
}

void TiancaiFake::SetBill(const std::string& point_id, Json bs_data) {
  std::lock_guard lock(mutex_);
  bills_[point_id] = std::move(bs_data);
}

void TiancaiFake::RemoveBill(const std::string& point_id) {
  std::lock_guard lock(mutex_);
  bills_.erase(point_id);
}

// Switches to a fixed token; nullopt makes the token call answer with no "data" at all.
void TiancaiFake::SetToken(std::optional<Json> data) {
  std::lock_guard lock(mutex_);
  generated_tokens_ = false;
  fixed_token_ = std::move(data);
}

void TiancaiFake::UseGeneratedTokens() {
  std::lock_guard lock(mutex_);
  generated_tokens_ = true;
  fixed_token_.reset();
}

void TiancaiFake::SetAddOrderResult(std::optional<Json> result) {
  std::lock_guard lock(mutex_);
  add_order_result_ = std::move(result);
}

void TiancaiFake::SetReply(const std::string& path, CannedReply reply) {
  std::lock_guard lock(mutex_);
  canned_[path] = std::move(reply);
}

void TiancaiFake::ClearReply(const std::string& path) {
  std::lock_guard lock(mutex_);
  canned_.erase(path);
}

std::vector<TiancaiFake::Request> TiancaiFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<TiancaiFake::Request> TiancaiFake::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> found;
  for (const auto& request : requests_)
    if (request.path == path) found.push_back(request);
  return found;
}

void TiancaiFake::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<std::string> TiancaiFake::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::vector<std::string> TiancaiFake::tokens_sent() const {
  std::lock_guard lock(mutex_);
  return tokens_sent_;
}

void TiancaiFake::Handle(const std::string& method, const httplib::Request& request, httplib::Response& response) {
  Request recorded;
  recorded.method = method;
  recorded.raw_target = request.target;
  recorded.path = request.path;
  // Strips the prefix only when the path starts with it; an empty prefix leaves the path
  // unchanged. Canned replies and routes are keyed by the stripped path.
  if (recorded.path.rfind(prefix_, 0) == 0) recorded.path = recorded.path.substr(prefix_.size());
  size_t question = request.target.find('?');
  if (question != std::string::npos) recorded.query = ParseQueryText(request.target.substr(question + 1));
  // A prefix match, so "application/x-www-form-urlencoded; charset=UTF-8" is parsed too; any other
  // body leaves form empty.
  if (request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
    recorded.form = ParseQueryText(request.body);
  recorded.headers.insert(request.headers.begin(), request.headers.end());
  recorded.cookies = ParseCookies(request);
  recorded.body = request.body;

  std::unique_lock lock(mutex_);
  requests_.push_back(recorded);

  auto canned = canned_.find(recorded.path);
  if (canned != canned_.end()) {
    // Copied because the wait releases the lock, during which SetReply or ClearReply could replace
    // or erase the map entry.
    CannedReply reply = canned->second;
    if (reply.hang) {
      // A hanging reply waits until Stop, then still sends its scripted body.
      released_.wait(lock, [this] { return stopping_; });
    } else if (reply.delay.count() > 0) {
      released_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    response.status = reply.status;
    response.set_content(reply.body, reply.content_type.c_str());
    return;
  }

  const std::string& path = recorded.path;
  // Canned replies were matched first, so they can cover unknown paths and either method.
  bool known = path == kSignIn || path == kOpeningPage || path == kOpenTerminal || path == kTableList ||
               path == kDishList || path == kTableBill || path == kOrderToken || path == kAddOrder;
  bool post_route = path == kSignIn || path == kOpenTerminal || path == kAddOrder;
  // A known path called with the wrong method also gets the HTML 404, e.g. GET on the sign-in
  // path.
  if (!known || post_route != (method == "POST")) {
    response.status = 404;
    response.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
    return;
  }

  Json reply;
  if (path == kSignIn) {
    if (FirstOf(recorded.form, "userName") == user_ && FirstOf(recorded.form, "passWord") == password_) {
      // counter_ is shared with generated order tokens, so numbers interleave: a sign-in followed
      // by a token call gives session s<port>-1 and token-2.
      std::string session = "s" + std::to_string(port_) + "-" + std::to_string(++counter_);
      sessions_.push_back(session);
      response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session + "; Path=/; HttpOnly");
      reply = {{"success", true}, {"data", {{"success", true}, {"userName", user_}}}};
    } else {
      // A wrong pair still answers an outer success of true; only data.success is false, and no
      // cookie is set.
      reply = {{"success", true}, {"data", {{"success", false}, {"msg", "用户名或密码错误"}}}};
    }
  } else {
    auto cookie = recorded.cookies.find(kSessionCookie);
    // Any session ever issued stays valid, since none is ever removed.
    bool signed_in = cookie != recorded.cookies.end() &&
                     std::find(sessions_.begin(), sessions_.end(), cookie->second) != sessions_.end();
    if (!signed_in) {
      reply = {{"success", false}, {"msg", "未登录"}};
    } else if (path == kOpeningPage) {
      reply = {{"success", true}, {"data", {{"posBtns", pos_btns_}}}};
    } else if (path == kOpenTerminal) {
      reply = {{"success", true}, {"data", {{"opened", true}}}};
    } else if (path == kTableList) {
      reply = {{"success", true}, {"data", {{"pointListJson", point_list_}}}};
    } else if (path == kDishList) {
      reply = {{"success", true}, {"data", {{"items", dishes_}}}};
    } else if (path == kTableBill) {
      // A missing pointId, or a point without a bill, gives data {} with no bsData.
      auto bill = bills_.find(FirstOf(recorded.query, "pointId"));
      reply = {{"success", true}, {"data", Json::object()}};
      if (bill != bills_.end()) reply["data"]["bsData"] = bill->second;
    } else if (path == kOrderToken) {
      reply = {{"success", true}};
      if (generated_tokens_) {
        reply["data"] = "token-" + std::to_string(++counter_);
      } else if (fixed_token_) {
        reply["data"] = *fixed_token_;
      }
      // Records what the call handed out: a string as it is, any other json value dumped, or ""
      // when no data was sent.
      tokens_sent_.push_back(reply.contains("data") ? (reply["data"].is_string() ? reply["data"].get<std::string>()
                                                                                  : reply["data"].dump())
                                                    : std::string());
    } else if (path == kAddOrder) {
      reply = {{"success", true}, {"data", Json::object()}};
      // Without a scripted result, data stays an empty object.
      if (add_order_result_) reply["data"]["result"] = *add_order_result_;
    }
  }
  response.set_content(reply.dump(), "application/json;charset=UTF-8");
}

}  // namespace pelora::testing
