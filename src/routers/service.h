// The service's start-up, step by step: open the store, restore the current POS driver, start the
// platform gateway, then build the HTTP engine with every route and the static tree and listen.
// main() runs it; tests run it in-process on a free port.
//
// Open and Listen run on one thread; Serve blocks the calling thread; Stop may be called from any.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "controllers/app_context.h"
#include "gateway/gateway_settings.h"
#include "routers/http_engine.h"

namespace pelora::server {

struct ServiceOptions {
  std::filesystem::path database_file = "database.db";
  std::string listen_address = "0.0.0.0:8091";  // host:port, "[::1]:8091" for IPv6
  gateway::GatewaySettings gateway;               // platform base URL, poll interval, time-outs

  // Defaults, with PELORA_LISTEN overriding the address when set and not empty, and the gateway's
  // settings from PELORA_BASE_URL and PELORA_POLL_INTERVAL.
  static ServiceOptions FromEnvironment();
};

// Splits "host:port" ("[v6]:port" too); the port must be 0..65535.
ErrorOr<std::pair<std::string, int>> SplitHostPort(const std::string& address);

class Service {
 public:
  // Open failed because the store could not be opened (the caller stops with status 2).
  struct OpenError {
    std::string cause;
  };

  // Steps 1 to 4 up to the route table: store, driver, gateway, engine and routes.
  static std::expected<std::unique_ptr<Service>, OpenError> Open(const ServiceOptions& options);

  // Binds the listen address; the error is the system's listen error naming the address.
  Status Listen();

  // Serves until Stop.
  void Serve();
  void Stop();
  bool IsRunning() const { return engine_.IsRunning(); }

  int port() const { return engine_.port(); }
  AppContext& app() { return app_; }
  HttpEngine& engine() { return engine_; }

  // The start-up listing: one line per route (method, path, handler).
  std::vector<std::string> RouteListing() const { return engine_.router().Listing(); }

 private:
  explicit Service(ServiceOptions options);

  ServiceOptions options_;
  AppContext app_;
  HttpEngine engine_;
};

}  // namespace pelora::server
