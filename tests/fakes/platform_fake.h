// A stand-in for the Pelora e-menu platform's open API: a real HTTP server on 127.0.0.1 that answers
// "/api/open/auth", "/api/open/dishes", "/api/open/devices", "/api/open/seats" and "/api/open/orders"
// from scriptable data and records every request with its "open-token" header and query.
//
// Normal replies are {"code":200,"data":...,"message":"success"}. The auth call checks the query's
// key and secret against the scripted account and hands out its token; a wrong pair gets code 401.
// With RequireToken(true) the other calls answer code 401 unless "open-token" is the account's token.
// Scripting also covers canned replies (HTTP 500, non-JSON, code as a string, ...) and slow replies.
// Any other path answers HTTP 404 with a plain-text body.
//
// Thread-safety: every method may be called from any thread while the server runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pelora::testing {

class PlatformFake {
 public:
  using Json = nlohmann::json;

  static constexpr const char* kAuthPath = "/api/open/auth";
  static constexpr const char* kDishesPath = "/api/open/dishes";
  static constexpr const char* kDevicesPath = "/api/open/devices";
  static constexpr const char* kSeatsPath = "/api/open/seats";
  static constexpr const char* kOrdersPath = "/api/open/orders";

  // One request as received.
  struct Request {
    std::string method;
    std::string path;                          // without the query
    std::string target;                        // path and query exactly as sent
    std::map<std::string, std::string> query;  // decoded query parameters
    std::optional<std::string> open_token;     // nullopt when the header was not sent
  };

  // The merchant account the auth call accepts.
  struct Account {
    std::string key = "app-key-1";
    std::string secret = "app-secret-1";
    std::string token = "token-1";
    Json merchant = {{"merchant_id", 8801}, {"name", "示例餐厅"}};  // null: "merchant" left out
  };

  // A reply given instead of the normal one.
  struct CannedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };

  PlatformFake();
  ~PlatformFake();
  PlatformFake(const PlatformFake&) = delete;
  PlatformFake& operator=(const PlatformFake&) = delete;

  // Binds a free port on 127.0.0.1 and serves on a thread of its own.
  bool Start();
  // Stops serving; slow replies under way are cut short. Idempotent.
  void Stop();
  int port() const { return port_; }
  std::string base_url() const;

  // The body of a reply with these values ("data" left out when `data` is nullopt).
  static std::string Envelope(const Json& code, const std::optional<Json>& data, const Json& message);

  // Scripting.
  void SetAccount(Account account);
  void RequireToken(bool required);
  void SetData(const std::string& path, Json data);  // the "data" of the normal reply
  void SetReply(const std::string& path, CannedReply reply);
  void ClearReply(const std::string& path);
  void SetDelay(const std::string& path, std::chrono::milliseconds delay);

  // What was received.
  std::vector<Request> requests() const;
  std::vector<Request> requests_to(const std::string& path) const;
  void ClearRequests();
  // Waits (up to `timeout`) until `path` has received at least `count` requests.
  bool WaitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Request> requests_;
  Account account_;
  bool require_token_ = false;
  std::map<std::string, Json> data_;
  std::map<std::string, CannedReply> canned_;
  std::map<std::string, std::chrono::milliseconds> delays_;
};

}  // namespace pelora::testing
