/*
 * Serves the scripted Jiacheng POS calls over a cpp-httplib server. Install registers one POST
 * handler per path, each built by the `route` wrapper, and all of them share one State guarded by
 * its mutex. A handler records the request and waits any scripted delay with the lock released. It
 * then answers the path's override if one is set, and otherwise the path's own reply, computed
 * from State while the lock is held. Setters and observers lock the same mutex, so they can run
 * while requests are in flight. Stop wakes every waiting handler before stopping the server and
 * joining its thread.
 */
#include "fakes/jiacheng_fake.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace pelora::testing {

using nlohmann::json;

// Everything the handlers read or write, used only with `mu` held; `stopped_cv` wakes delayed
// handlers both on Stop and on SetDelay.
struct JiachengFake::State {
  mutable std::mutex mu;
  std::condition_variable stopped_cv;
  bool stopping = false;
  int delay_generation = 0;  // bumped by SetDelay, which ends the waits under way

  Credentials credentials;
  int64_t expires_in = 7200;
  bool omit_access_token = false;
  std::string token_prefix = "tok-";
  // Counts handed-out tokens and is bumped only when a token is actually included, so the first
  // one is the prefix plus "1", e.g. "tok-1".
  int token_serial = 0;
  // Every token ever issued, never pruned: any of them keeps passing the access check whatever
  // expires_in reports.
  std::vector<std::string> issued;
  // Held as json so tests can script non-integer statuses; StatusReply handles the discarded case.
  json enter_class_status = 1;
  json add_order_status = 1;
  std::vector<Seat> seats;
  std::vector<Item> items;
  std::map<std::string, Override> overrides;
  std::map<std::string, std::chrono::milliseconds> delays;  // "" for every path
  std::vector<Request> requests;
};

namespace {

// Decodes form or query text into a map; for a repeated key only the first occurrence survives,
// since map range construction skips duplicates, e.g. "a=1&a=2" gives a=1.
std::map<std::string, std::string> ParseFields(const std::string& text) {
  httplib::Params params;
  httplib::detail::parse_query_text(text, params);
  return {params.begin(), params.end()};
}

// Parses without throwing; bad JSON becomes null, which fails every is_object() check below, so a
// garbled tenant body gets an empty list and a garbled token body is rejected.
json ParseOrNull(const std::string& body) {
  json value = json::parse(body, nullptr, false);
  return value.is_discarded() ? json(nullptr) : value;
}

void ReplyJson(httplib::Response& res, const json& body) {
  res.set_content(body.dump(), "application/json;charset=UTF-8");
}

// A discarded status leaves "status" out of the reply entirely; any other value, null or a string
// included, is copied as it is.
json StatusReply(const json& status) {
  json reply = json::object();
  if (!status.is_discarded()) reply["status"] = status;
  return reply;
}

}  // namespace

// Routes are installed at construction, before Start binds a port.
JiachengFake::JiachengFake() : server_(std::make_unique<httplib::Server>()), state_(std::make_unique<State>()) {
  server_->set_tcp_nodelay(true);
  Install();
}

JiachengFake::~JiachengFake() { Stop(); }

// bind_to_any_port returns the chosen port or a non-positive value on failure; the loop then waits
// up to about five seconds (500 × 10 ms) for the accept loop to run.
bool JiachengFake::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server_->is_running();
}

// The flag is set under the lock before notifying so a handler evaluating its wait predicate
// cannot miss it; it is never cleared again.
void JiachengFake::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->stopped_cv.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string JiachengFake::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void JiachengFake::SetCredentials(Credentials credentials) {
  std::lock_guard lock(state_->mu);
  state_->credentials = std::move(credentials);
}
void JiachengFake::SetExpiresIn(int64_t seconds) {
  std::lock_guard lock(state_->mu);
  state_->expires_in = seconds;
}
void JiachengFake::SetOmitAccessToken(bool omit) {
  std::lock_guard lock(state_->mu);
  state_->omit_access_token = omit;
}
void JiachengFake::SetTokenPrefix(std::string prefix) {
  std::lock_guard lock(state_->mu);
  state_->token_prefix = std::move(prefix);
}
void JiachengFake::SetEnterClassStatus(json status) {
  std::lock_guard lock(state_->mu);
  state_->enter_class_status = std::move(status);
}
void JiachengFake::SetAddOrderStatus(json status) {
  std::lock_guard lock(state_->mu);
  state_->add_order_status = std::move(status);
}
void JiachengFake::SetSeats(std::vector<Seat> seats) {
  std::lock_guard lock(state_->mu);
  state_->seats = std::move(seats);
}
void JiachengFake::SetItems(std::vector<Item> items) {
  std::lock_guard lock(state_->mu);
  state_->items = std::move(items);
}
void JiachengFake::SetOverride(const std::string& path, Override reply) {
  std::lock_guard lock(state_->mu);
  state_->overrides[path] = std::move(reply);
}
void JiachengFake::ClearOverride(const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->overrides.erase(path);
}
// Bumping the generation ends every delay wait under way at once; the new delay applies only to
// requests arriving afterwards.
void JiachengFake::SetDelay(std::chrono::milliseconds delay, const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->delays[path] = delay;
  ++state_->delay_generation;
  state_->stopped_cv.notify_all();
}

std::vector<JiachengFake::Request> JiachengFake::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

// Works on the locked copy returned by requests(), so it needs no lock of its own.
std::vector<std::string> JiachengFake::paths() const {
  std::vector<std::string> result;
  for (const auto& request : requests()) result.push_back(request.path);
  return result;
}

void JiachengFake::ClearRequests() {
  std::lock_guard lock(state_->mu);
  state_->requests.clear();
}

std::vector<std::string> JiachengFake::issued_tokens() const {
  std::lock_guard lock(state_->mu);
  return state_->issued;
}

void JiachengFake::Install() {
  State& state = *state_;
  // Records the request, waits the scripted delay and answers an override when one is set;
  // otherwise `handle` answers under the state lock.
  auto route = [this, &state](const char* path, auto handle) {
    server_->Post(path, [&state, handle, path = std::string(path)](const httplib::Request& req,
                                                                   httplib::Response& res) {
      // The request is copied and parsed before taking the lock, so parsing never holds up other
      // handlers.
      Request seen;
      seen.method = req.method;
      seen.path = req.path;
      auto mark = req.target.find('?');
      // Only the target carries the query; req.path comes without it.
      if (mark != std::string::npos) seen.query = ParseFields(req.target.substr(mark + 1));
      seen.content_type = req.get_header_value("Content-Type");
      seen.body = req.body;

      std::unique_lock lock(state.mu);
      // Recorded before the delay, so requests() already shows a request whose reply is still
      // pending.
      state.requests.push_back(seen);
      auto delay = std::chrono::milliseconds(0);
      // The longer of the all-paths delay and this path's delay wins, e.g. 200 ms for "" and 50 ms
      // for the path gives 200 ms.
      for (const auto& key : {std::string(), path}) {
        if (auto it = state.delays.find(key); it != state.delays.end()) delay = std::max(delay, it->second);
      }
      if (delay.count() > 0) {
        int generation = state.delay_generation;
        // wait_for releases the lock while sleeping, so setters and other handlers keep running;
        // it returns early on Stop or on any SetDelay call.
        state.stopped_cv.wait_for(lock, delay, [&state, generation] {
          return state.stopping || state.delay_generation != generation;
        });
      }
      // Overrides are consulted after the delay, so a delayed path delays its override too, and
      // they bypass the token check.
      if (auto it = state.overrides.find(path); it != state.overrides.end()) {
        res.status = it->second.status;
        res.set_content(it->second.body, it->second.content_type.c_str());
        return;
      }
      handle(state, seen, res);
    });
  };
  // Only the query's access_token counts; a token sent in the body is ignored.
  auto token_valid = [](const State& state, const Request& seen) {
    auto it = seen.query.find("access_token");
    if (it == seen.query.end()) return false;
    return std::find(state.issued.begin(), state.issued.end(), it->second) != state.issued.end();
  };
  auto invalid_token = [](httplib::Response& res) {
    ReplyJson(res, {{"status", 0}, {"message", "access_token invalid"}});
  };

  // Always answers status 1; the list holds the single tenant entry only when tenantcode matches,
  // otherwise it is empty.
  route(kTenantPath, [](State& state, const Request& seen, httplib::Response& res) {
    json body = ParseOrNull(seen.body);
    json list = json::array();
    if (body.is_object() && body.value("tenantcode", "") == state.credentials.tenant_code) {
      list.push_back({{"ID", "1"}, {"SVRADDR", "http://pos.invalid"}, {"SOBID", state.credentials.sob_id}});
    }
    ReplyJson(res, {{"status", 1}, {"returnObj", list}});
  });

  // All of appid, secret and sobid must match; a missing field reads as "" and fails unless the
  // credential itself is "".
  route(kTokenPath, [](State& state, const Request& seen, httplib::Response& res) {
    json body = ParseOrNull(seen.body);
    bool accepted = body.is_object() && body.value("appid", "") == state.credentials.app_id &&
                    body.value("secret", "") == state.credentials.secret &&
                    body.value("sobid", "") == state.credentials.sob_id;
    if (!accepted) {
      ReplyJson(res, {{"status", 0}, {"returnObj", json::object()}, {"message", "appid or secret wrong"}});
      return;
    }
    json token = {{"expires_in", state.expires_in}};
    // With the token omitted no serial is consumed and nothing is added to `issued`.
    if (!state.omit_access_token) {
      std::string issued = state.token_prefix + std::to_string(++state.token_serial);
      state.issued.push_back(issued);
      token["access_token"] = issued;
    }
    ReplyJson(res, {{"status", 1}, {"returnObj", token}});
  });

  route(kEnterClassPath, [token_valid, invalid_token](State& state, const Request& seen, httplib::Response& res) {
    if (!token_valid(state, seen)) return invalid_token(res);
    json reply = StatusReply(state.enter_class_status);
    // Echoes the form field posrecord.id; when it is absent the message ends in an empty string
    // because map operator[] inserts one.
    reply["message"] = "posrecord " + ParseFields(seen.body)["posrecord.id"];
    ReplyJson(res, reply);
  });

  route(kSeatRecordsPath, [token_valid, invalid_token](State& state, const Request& seen, httplib::Response& res) {
    if (!token_valid(state, seen)) return invalid_token(res);
    auto fields = ParseFields(seen.body);
    json list = json::array();
    for (const auto& seat : state.seats) {
      // Without "ids" every seat is listed, with or without an open bill.
      if (fields.contains("ids")) {
        // One table: its running record, if a bill is open on it.
        if (seat.id != fields["ids"] || seat.account_id.empty()) continue;
      }
      list.push_back({{"ID", seat.id}, {"ACCOUNTID", seat.account_id}, {"ETICNAME", seat.name}});
    }
    ReplyJson(res, {{"status", 1}, {"returnObj", list}});
  });

  route(kItemListPath, [token_valid, invalid_token](State& state, const Request& seen, httplib::Response& res) {
    if (!token_valid(state, seen)) return invalid_token(res);
    json list = json::array();
    // Every item gets the fixed price 12.5.
    for (const auto& item : state.items) list.push_back({{"ID", item.id}, {"ITEMNAME", item.name}, {"PRICE", 12.5}});
    ReplyJson(res, {{"status", 1}, {"returnObj", list}});
  });

  route(kAddOrderPath, [token_valid, invalid_token](State& state, const Request& seen, httplib::Response& res) {
    if (!token_valid(state, seen)) return invalid_token(res);
    // The body is not read; the scripted status is answered whatever order lines were sent.
    json reply = StatusReply(state.add_order_status);
    reply["message"] = "order lines";
    ReplyJson(res, reply);
  });
}

}  // namespace pelora::testing
