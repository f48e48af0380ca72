// A stand-in for the Tiancai Shanglong v7 POS web API: a real HTTP server on 127.0.0.1 that
// answers the driver's calls from scriptable state and records every request it receives.
//
// Sign-in checks the configured user and password and, when they match, sets a session cookie;
// every other call without a live session cookie gets a reply without "data", as the POS does
// once a sign-in has lapsed. Routes live under an optional path prefix (set before Start).
//
// Thread-safety: all methods may be called from any thread while the server runs; requests are
// served on the server's own threads.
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

class TiancaiFake {
 public:
  using Json = nlohmann::json;

  // The routes, relative to the prefix.
  static constexpr const char* kSignIn = "/cy7/platform/login/login/logincheckv2";
  static constexpr const char* kOpeningPage = "/cy7/canyin/pos/opening/pagev2";
  static constexpr const char* kOpenTerminal = "/cy7/canyin/pos/opening/dobizv2";
  static constexpr const char* kTableList =
      "/cy7/canyin/pos/reception/receptionbusiness/receptionbusinesspointinfov2";
  static constexpr const char* kDishList = "/cy7/canyin/pos/reception/receptionbusiness/receptionbusinessiteminfov2";
  static constexpr const char* kTableBill = "/cy7/canyin/pos/bill/pointbsinfov2";
  static constexpr const char* kOrderToken = "/cy7/canyin/pos/token/getv2";
  static constexpr const char* kAddOrder = "/cy7/canyin/pos/addorder/addorderv2";

  struct Request {
    std::string method;
    std::string path;          // without the prefix and without the query
    std::string raw_target;    // the request target as sent (path and query, still encoded)
    std::multimap<std::string, std::string> query;  // decoded
    std::multimap<std::string, std::string> form;   // decoded URL-encoded body fields
    std::multimap<std::string, std::string> headers;
    std::map<std::string, std::string> cookies;
    std::string body;
  };

  // A reply that replaces a route's normal answer.
  struct CannedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    bool hang = false;  // never answer (until Stop)
  };

  explicit TiancaiFake(std::string user = "admin", std::string password = "secret", std::string prefix = "");
  ~TiancaiFake();
  TiancaiFake(const TiancaiFake&) = delete;
  TiancaiFake& operator=(const TiancaiFake&) = delete;

  // Binds a free port on 127.0.0.1 and serves on a thread of its own. False when binding failed.
  bool Start();
  // Releases hanging replies and stops serving. Safe to call twice.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the prefix.
  std::string base_url() const;

  // Scripting.
  void SetPosBtns(Json buttons);
  void SetPointList(Json point_list_json);  // the value of "pointListJson": a list or a string
  void SetDishes(Json items);
  void SetBill(const std::string& point_id, Json bs_data);  // bs_data null: "bsData": null
  void RemoveBill(const std::string& point_id);              // "bsData" absent
  void SetToken(std::optional<Json> data);  // fixed "data"; nullopt: no "data"; default: "token-<n>"
  void UseGeneratedTokens();
  void SetAddOrderResult(std::optional<Json> result);  // nullopt: "data" without "result"
  void SetReply(const std::string& path, CannedReply reply);
  void ClearReply(const std::string& path);

  // What was received.
  std::vector<Request> requests() const;
  std::vector<Request> requests_to(const std::string& path) const;
  void ClearRequests();
  // Session cookie values handed out by successful sign-ins, oldest first.
  std::vector<std::string> sessions() const;
  // The "data" of every token reply sent, oldest first.
  std::vector<std::string> tokens_sent() const;

  static constexpr const char* kSessionCookie = "CY7SESSIONID";

 private:
  void Handle(const std::string& method, const httplib::Request& request, httplib::Response& response);

  const std::string user_;
  const std::string password_;
  const std::string prefix_;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::vector<Request> requests_;
  std::vector<std::string> sessions_;
  std::vector<std::string> tokens_sent_;
  Json pos_btns_ = Json::array();
  Json point_list_ = Json::array();
  Json dishes_ = Json::array();
  std::map<std::string, Json> bills_;
  std::optional<Json> fixed_token_;
  bool generated_tokens_ = true;
  std::optional<Json> add_order_result_ = Json(1);
  std::map<std::string, CannedReply> canned_;
  int counter_ = 0;
};

}  // namespace pelora::testing
