// The HTTP engine: cpp-httplib underneath, our Router on top.
//
// Every request, whatever its method, goes through one catch-all handler that runs, in order:
// the browser protections (RequestGuard), the route's handler under failure recovery, and then the
// request log line. Failure recovery: an exception escaping a handler is reported on standard error
// and answered with 500 and an empty body; the engine goes on serving.
//
// Set-up (routes, static tree, Bind) happens on one thread before Serve; Serve blocks on the calling
// thread and handles each connection on a worker of its pool. Stop may be called from any thread.
#pragma once

#include <memory>
#include <span>
#include <string>

#include <httplib.h>

#include "base/error.h"
#include "routers/embedded_assets.h"
#include "routers/request_guard.h"
#include "routers/router.h"

namespace pelora::server {

inline constexpr std::string_view kStaticPrefix = "/static";

class HttpEngine {
 public:
  explicit HttpEngine(RequestGuard guard);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  Router& router() { return router_; }
  const Router& router() const { return router_; }

  // Registers GET and HEAD for every path below /static, served from `tree` (kept by reference:
  // the data must outlive the engine, as the built-in tree does).
  void AddStaticTree(std::span<const assets::Asset> tree);

  // Binds host:port (port 0 picks a free one). The error names the address the way the system's
  // listen error does: "listen tcp 0.0.0.0:8091: bind: address already in use".
  Status Bind(const std::string& host, int port);

  // The bound port (after Bind).
  int port() const { return port_; }

  // Serves until Stop. Requires a successful Bind.
  void Serve();
  void Stop();

  // Whether Serve is accepting connections (for callers that run Serve on another thread).
  bool IsRunning() const { return server_->is_running(); }

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);

  RequestGuard guard_;
  Router router_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

}  // namespace pelora::server
