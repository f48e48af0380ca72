// The service's one outgoing HTTP client (libcurl), used by the platform gateway and the POS drivers.
//
// A client has a base address (trailing "/" removed; request URL = base + path), its own cookie
// store (cookies set by replies are sent on later requests of the same client, never of another
// client), default headers that can be replaced at any time, and the time-outs of HttpTimeouts on
// every request. A request fails only when no reply was received (connection, TLS, time-out, a reply
// over the size limit); any HTTP status, error pages included, is a reply. Query parameters and
// URL-encoded form fields are written in alphabetical order of their names (stable for repeated
// names). Error texts name the method and the URL without its query string, never a parameter.
//
// Thread-safety: all methods may be called concurrently; requests run in parallel and share the
// cookie store safely. Replacing a default header is atomic for requests: each request carries the
// old or the new set whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pelora {

using Params = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  long status = 0;
  std::string body;
};

struct HttpTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{30'000};
};

inline constexpr size_t kMaxReplyBytes = 32 * 1024 * 1024;

class HttpClient {
 public:
  explicit HttpClient(std::string_view base_url, HttpTimeouts timeouts = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& base_url() const;

  // Sets (replaces) a header sent with every later request.
  void SetDefaultHeader(const std::string& name, const std::string& value);

  // GET base + path (+ "?" query, or "&" when path already holds a query). No body.
  ErrorOr<HttpReply> Get(std::string_view path, const Params& query = {});

  // POST with an "application/x-www-form-urlencoded" body.
  ErrorOr<HttpReply> PostForm(std::string_view path, const Params& form, const Params& query = {});

  // POST with an "application/json" body, sent as given.
  ErrorOr<HttpReply> PostJson(std::string_view path, std::string_view json_body, const Params& query = {});

  // POST without a body.
  ErrorOr<HttpReply> Post(std::string_view path, const Params& query = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "a=1&b=2" with percent-encoding, names in alphabetical order (as url.Values.Encode does).
std::string EncodeParams(const Params& params);

// Percent-encodes one query component.
std::string EscapeQueryComponent(std::string_view text);

}  // namespace pelora
