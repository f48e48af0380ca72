#include "routers/http_engine.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "base/log.h"
#include "base/os.h"

#include <iterator>
#include "routers/request_log.h"
#include "routers/static_files.h"

namespace pelora::server {
namespace {

// Every path, line breaks included ('.' alone would not match a decoded "%0a").
constexpr const char* kAnyPath = "[\\s\\S]*";

// Connections are long-lived (browsers keep them open) and an API request may wait for the POS,
// so the pool is wider than the library's default.
constexpr size_t kWorkers = 32;

// A posted list of dishes is large but never near this; it bounds what a client can make us hold.
constexpr size_t kMaxBody = 64u << 20;

}  // namespace

HttpEngine::HttpEngine(RequestGuard guard) : guard_(std::move(guard)), server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(kMaxBody);
  // The library's default turns on SO_REUSEPORT, with which a second instance would silently share
  // the port with the first instead of failing to listen. Address reuse alone lets a restart bind
  // at once while a taken port still fails the bind.
  server_->set_socket_options([](auto socket) { os::SetListenerAddressReuse(static_cast<intptr_t>(socket)); });
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  auto handle = [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); };
  // HEAD requests reach the GET handler; the library then sends the headers alone.
  server_->Get(kAnyPath, handle);
  // POST bodies are read here rather than by the library, which refuses URL-encoded forms over
  // 8 KiB with a bare 413: a dish list posted with curl is easily larger.
  server_->Post(kAnyPath, [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& read) {
    httplib::Request full = request;
    size_t total = 0;
    std::string last_part;
    auto within_limit = [&total](size_t more) { return (total += more) <= kMaxBody; };
    bool complete;
    if (request.is_multipart_form_data()) {
      complete = read(
          [&](const httplib::MultipartFormData& part) {
            full.files.emplace(part.name, part);
            last_part = part.name;
            return true;
          },
          [&](const char* data, size_t length) {
            if (!within_limit(length)) return false;
            auto range = full.files.equal_range(last_part);
            if (range.first == range.second) return false;
            std::prev(range.second)->second.content.append(data, length);
            return true;
          });
    } else {
      complete = read([&](const char* data, size_t length) {
        if (!within_limit(length)) return false;
        full.body.append(data, length);
        return true;
      });
    }
    if (!complete) {
      response.status = total > kMaxBody ? 413 : 400;
      return;
    }
    Handle(full, response);
  });
  server_->Put(kAnyPath, handle);
  server_->Patch(kAnyPath, handle);
  server_->Delete(kAnyPath, handle);
  server_->Options(kAnyPath, handle);
}

HttpEngine::~HttpEngine() { Stop(); }

void HttpEngine::AddStaticTree(std::span<const assets::Asset> tree) {
  auto serve = [tree](Context& context) { ServeStaticTree(tree, kStaticPrefix, context); };
  router_.AddTree("GET", std::string(kStaticPrefix), "static files", serve);
  router_.AddTree("HEAD", std::string(kStaticPrefix), "static files", serve);
}

Status HttpEngine::Bind(const std::string& host, int port) {
  errno = 0;
  bool bound = false;
  if (port == 0) {
    int picked = server_->bind_to_any_port(host);
    bound = picked > 0;
    if (bound) port = picked;
  } else {
    bound = server_->bind_to_port(host, port);
  }
  int cause = errno;
  std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (!bound) {
    std::string reason = cause != 0 ? std::generic_category().message(cause) : "cannot listen";
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Fail("listen tcp " + address + ": bind: " + reason);
  }
  port_ = port;
  return {};
}

void HttpEngine::Serve() { server_->listen_after_bind(); }

void HttpEngine::Stop() {
  if (server_) server_->stop();
}

void HttpEngine::Handle(const httplib::Request& request, httplib::Response& response) {
  auto started = std::chrono::steady_clock::now();
  Context context(request, response);
  if (auto refusal = guard_.Check(request)) {
    context.Text(403, *refusal);
  } else {
    std::string failure;
    try {
      router_.Dispatch(context);
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure.empty()) failure = "unknown failure";
    } catch (...) {
      failure = "unknown failure";
    }
    if (!failure.empty()) {
      LogError(FormatFailureReport(std::chrono::system_clock::now(), request, failure));
      // nothing has reached the client yet (the library writes after the handler), so the half-built
      // reply is dropped whole
      response.status = 500;
      response.headers.clear();
      response.body.clear();
    }
  }
  if (response.status == -1) response.status = 200;
  RequestLogEntry entry;
  entry.time = std::chrono::system_clock::now();
  entry.status = response.status;
  entry.latency = std::chrono::steady_clock::now() - started;
  entry.client_ip = request.remote_addr;
  entry.method = request.method;
  entry.path = request.path;
  entry.errors = context.errors();
  LogLine(FormatRequestLogLine(entry, os::IsConsole(stdout)));
}

}  // namespace pelora::server
