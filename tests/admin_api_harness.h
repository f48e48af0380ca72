// The Admin API suites' harness: the real service (store, driver slot, gateway, HTTP engine and
// routes) running in-process on a free loopback port over a database file in a temporary folder,
// plus plain HTTP calls that read the reply envelope, and direct SQL on the same file.
//
// Header-only, for tests/server_*_api_test.cpp. POSIX (setenv) is fine here.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "routers/service.h"
#include "support/test_env.h"

namespace pelora::testing {

using Json = nlohmann::json;
using Form = std::vector<std::pair<std::string, std::string>>;

// The envelope of one Admin API reply.
struct ApiReply {
  int http_status = 0;
  Json body;
  int code() const { return body.value("code", 0); }
  const Json& data() const { return body.at("data"); }
  std::string msg() const { return body.value("msg", ""); }
};

class RunningService {
 public:
  // platform_url: where the gateway sends its calls (a fake, or a closed port).
  explicit RunningService(const std::string& platform_url = "http://127.0.0.1:1") {
    ::setenv("PELORA_KEY_FILE", (dir_.path() / "keys" / "secret.key").c_str(), 1);
    ::setenv("PELORA_BASE_URL", platform_url.c_str(), 1);
    ::setenv("PELORA_POLL_INTERVAL", "3600", 1);  // poll runs are made by the test itself
    server::ServiceOptions options = server::ServiceOptions::FromEnvironment();  // the settings above
    options.database_file = database();
    options.listen_address = "127.0.0.1:0";
    auto opened = server::Service::Open(options);
    if (!opened) throw std::runtime_error("service did not open: " + opened.error().cause);
    service_ = std::move(*opened);
    auto listening = service_->Listen();
    if (!listening) throw std::runtime_error("service did not listen: " + listening.error().text());
    thread_ = std::thread([this] { service_->Serve(); });
    for (int i = 0; i < 2000 && !service_->IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ~RunningService() {
    service_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  server::Service& service() { return *service_; }
  AppContext& app() { return service_->app(); }
  std::filesystem::path database() const { return dir_.path() / "database.db"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", service_->port());
    client.set_read_timeout(std::chrono::seconds(60));
    return client;
  }

  ApiReply Get(const std::string& target) {
    auto client = Client();
    return Read(client.Get(target));
  }

  // A form body URL-encoded, as a script would send it.
  ApiReply PostForm(const std::string& path, const Form& form) {
    auto client = Client();
    std::string body;
    for (const auto& [key, value] : form) {
      if (!body.empty()) body += '&';
      body += httplib::detail::encode_query_param(key) + "=" + httplib::detail::encode_query_param(value);
    }
    return Read(client.Post(path, body, "application/x-www-form-urlencoded"));
  }

  // A form body as multipart/form-data, as the web UI sends it.
  ApiReply PostMultipart(const std::string& path, const Form& form) {
    auto client = Client();
    httplib::MultipartFormDataItems items;
    for (const auto& [key, value] : form) items.push_back({key, value, "", ""});
    return Read(client.Post(path, items));
  }

  // Direct SQL on the service's database file (another connection, as any outside reader).
  SQLite::Database Sql() {
    SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    return db;
  }
  int64_t Count(const std::string& table) {
    auto db = Sql();
    return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
  }

 private:
  static ApiReply Read(const httplib::Result& result) {
    ApiReply reply;
    if (!result) {
      ADD_FAILURE() << "no HTTP reply: " << httplib::to_string(result.error());
      return reply;
    }
    reply.http_status = result->status;
    try {
      reply.body = Json::parse(result->body);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "reply is not JSON: " << result->body.substr(0, 200);
    }
    EXPECT_EQ(reply.http_status, 200) << result->body.substr(0, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return reply;
  }

  TempDir dir_;
  std::unique_ptr<server::Service> service_;
  std::thread thread_;
};

}  // namespace pelora::testing
