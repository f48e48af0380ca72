// A stand-in for the Jiacheng Cloud v1 POS API: a real HTTP server on 127.0.0.1 that answers the
// calls of the "bssoft1" driver from a small scriptable state and records every request it gets.
//
// Calls (all POST): tenant lookup, token request, enter class, seat records (all tables, or the
// open bill of one table by the form field "ids"), item list, add order lines. Calls after the
// token request need an access_token that this fake issued; otherwise they answer status 0.
// Scripting: tokens' lifetime and presence, status answers, per-path reply overrides (garbage,
// HTML error pages) and a reply delay.
//
// Thread-safety: every method may be called from any thread while the server runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace pelora::testing {

class JiachengFake {
 public:
  static constexpr const char* kTenantPath = "/saas/saasconfig/TenantInfo/Query.json";
  static constexpr const char* kTokenPath = "/system/token.json";
  static constexpr const char* kEnterClassPath = "/catering/business/enterClass.json";
  static constexpr const char* kSeatRecordsPath = "/catering/business/queryEticRecord.json";
  static constexpr const char* kItemListPath = "/catering/business/queryItemList.json";
  static constexpr const char* kAddOrderPath = "/catering/business/addOrderAccountDetail.json";

  // One request as received.
  struct Request {
    std::string method;
    std::string path;                          // without the query
    std::map<std::string, std::string> query;  // decoded query parameters (access_token among them)
    std::string content_type;                  // "" when the request had none
    std::string body;                          // exactly as received
  };

  // A table of the POS; `account_id` is the bill open on it ("" when none is open).
  struct Seat {
    std::string id;
    std::string name;
    std::string account_id;
  };

  struct Item {
    std::string id;
    std::string name;
  };

  // A reply given instead of the normal one.
  struct Override {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
  };

  // The credentials the fake accepts; other values get an empty tenant list or no token.
  struct Credentials {
    std::string tenant_code = "T100";
    std::string sob_id = "SOB-7";
    std::string app_id = "app-1";
    std::string secret = "s3cret";
  };

  JiachengFake();
  ~JiachengFake();
  JiachengFake(const JiachengFake&) = delete;
  JiachengFake& operator=(const JiachengFake&) = delete;

  // Binds a free port on 127.0.0.1 and serves on a thread of its own; false when binding failed.
  bool Start();
  void Stop();
  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Scripting.
  void SetCredentials(Credentials credentials);
  void SetExpiresIn(int64_t seconds);  // lifetime reported with each new token (default 7200)
  void SetOmitAccessToken(bool omit);  // token replies without "access_token"
  void SetTokenPrefix(std::string prefix);  // tokens are prefix + serial number (default "tok-")
  void SetEnterClassStatus(nlohmann::json status);  // default 1; a discarded value leaves "status" out
  void SetAddOrderStatus(nlohmann::json status);    // same
  void SetSeats(std::vector<Seat> seats);
  void SetItems(std::vector<Item> items);
  void SetOverride(const std::string& path, Override reply);
  void ClearOverride(const std::string& path);
  // A wait before replying to `path` (every path when empty); cut short by Stop and by the next
  // SetDelay.
  void SetDelay(std::chrono::milliseconds delay, const std::string& path = "");

  // Observations.
  std::vector<Request> requests() const;
  std::vector<std::string> paths() const;  // the paths of requests(), in order
  void ClearRequests();
  std::vector<std::string> issued_tokens() const;

 private:
  struct State;
  void Install();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace pelora::testing
