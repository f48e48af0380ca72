/*
 * Serves the Pelora open API from one catch-all GET handler, Handle, which records each request
 * and optionally sleeps. It then answers, in this order: a canned reply, a 404, the auth answer, a
 * token rejection, or the path's scripted data. All state sits behind `mutex_`. `changed_` is
 * notified on every recorded request, which wakes WaitForRequests, and on Stop, which wakes
 * delayed handlers.
 */
#include "fakes/platform_fake.h"

#include <httplib.h>

namespace pelora::testing {
namespace {

// The five paths Handle answers itself; anything else gets a 404 unless a canned reply covers it.
bool IsOpenPath(const std::string& path) {
  return path == PlatformFake::kAuthPath || path == PlatformFake::kDishesPath || path == PlatformFake::kDevicesPath ||
         path == PlatformFake::kSeatsPath || path == PlatformFake::kOrdersPath;
}

}  // namespace

PlatformFake::PlatformFake() {
  // Seeds every data path except auth with an empty array, so an unscripted call replies with
  // "data":[].
  for (const char* path : {kDishesPath, kDevicesPath, kSeatsPath, kOrdersPath}) data_[path] = Json::array();
}

PlatformFake::~PlatformFake() { Stop(); }

bool PlatformFake::Start() {
  // The server is created here, so Stop on a fake never started finds server_ null and skips it.
  server_ = std::make_unique<httplib::Server>();
  server_->set_tcp_nodelay(true);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls up to about five seconds (5000 × 1 ms) for the accept loop to run.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

void PlatformFake::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string PlatformFake::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// code and message are json so tests can build odd envelopes, such as one with a string code.
std::string PlatformFake::Envelope(const Json& code, const std::optional<Json>& data, const Json& message) {
  Json body = Json::object();
  body["code"] = code;
  if (data) body["data"] = *data;
  body["message"] = message;
  return body.dump();
}

void PlatformFake::SetAccount(Account account) {
  std::lock_guard lock(mutex_);
  account_ = std::move(account);
}

void PlatformFake::RequireToken(bool required) {
  std::lock_guard lock(mutex_);
  require_token_ = required;
}

void PlatformFake::SetData(const std::string& path, Json data) {
  std::lock_guard lock(mutex_);
  data_[path] = std::move(data);
}

void PlatformFake::SetReply(const std::string& path, CannedReply reply) {
  std::lock_guard lock(mutex_);
  canned_[path] = std::move(reply);
}

void PlatformFake::ClearReply(const std::string& path) {
  std::lock_guard lock(mutex_);
  canned_.erase(path);
}

void PlatformFake::SetDelay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[path] = delay;
}

std::vector<PlatformFake::Request> PlatformFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<PlatformFake::Request> PlatformFake::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> found;
  for (const auto& request : requests_)
    if (request.path == path) found.push_back(request);
  return found;
}

void PlatformFake::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts every recorded request to `path`, including ones received before the call, and rechecks
// on each notify; returns false when the timeout passes first.
bool PlatformFake::WaitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& request : requests_) seen += request.path == path ? 1 : 0;
    return seen >= count;
  });
}

void PlatformFake::Handle(const httplib::Request& request, httplib::Response& response) {
  // open_token stays nullopt when the header is absent, which is distinct from an empty header.
  Request seen{.method = request.method, .path = request.path, .target = request.target, .query = {}, .open_token = {}};
  for (const auto& [name, value] : request.params) seen.query[name] = value;
  if (request.has_header("open-token")) seen.open_token = request.get_header_value("open-token");

  std::unique_lock lock(mutex_);
  requests_.push_back(seen);
  // Wakes WaitForRequests callers so they recount.
  changed_.notify_all();
  if (auto delay = delays_.find(request.path); delay != delays_.end()) {
    // Only Stop cuts this wait short; the lock is released while waiting.
    changed_.wait_for(lock, delay->second, [this] { return stopping_; });
  }
  // Canned replies are checked before the path check, so they can answer any path.
  if (auto canned = canned_.find(request.path); canned != canned_.end()) {
    response.status = canned->second.status;
    response.set_content(canned->second.body, canned->second.content_type);
    return;
  }
  if (!IsOpenPath(request.path)) {
    response.status = 404;
    response.set_content("404 page not found", "text/plain");
    return;
  }
  if (request.path == kAuthPath) {
    // The auth call ignores RequireToken; a missing key or secret reads as "".
    if (seen.query["key"] != account_.key || seen.query["secret"] != account_.secret) {
      response.set_content(Envelope(401, std::nullopt, "app key or app secret is wrong"), "application/json");
      return;
    }
    Json data = {{"app_key", account_.key}, {"app_secret", account_.secret}, {"app_token", account_.token}};
    if (!account_.merchant.is_null()) data["merchant"] = account_.merchant;
    response.set_content(Envelope(200, data, "success"), "application/json");
    return;
  }
  // A missing header is nullopt, which never equals the token, so it gets 401.
  if (require_token_ && seen.open_token != account_.token) {
    response.set_content(Envelope(401, std::nullopt, "invalid open-token"), "application/json");
    return;
  }
  // Sends the data last set with SetData for this path.
  response.set_content(Envelope(200, data_[request.path], "success"), "application/json");
}

}  // namespace pelora::testing
