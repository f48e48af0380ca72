// The per-request context every handler receives: the request, the reply being built, and the error
// texts a handler attaches for the request log.
//
// Parameter reading follows one rule for the whole service: GET handlers read the URL query, POST
// handlers read the form body only (URL-encoded or multipart/form-data, never the URL query). When a
// key occurs several times its first value counts; a missing key reads as "".
//
// A Context lives on one worker thread for one request and is not shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace pelora::server {

// Decoded key/value pairs in the order they appeared.
using ParamList = std::vector<std::pair<std::string, std::string>>;

// Splits and decodes "a=1&b=x%20y" ('+' reads as a space). Bad escapes are kept as written.
ParamList ParseUrlEncoded(std::string_view text);

// Whether every '%' in text starts a valid two-digit hex escape.
bool IsWellEncoded(std::string_view text);

// Text made safe inside HTML and attribute values (& < > " ').
std::string EscapeHtml(std::string_view text);

class Context {
 public:
  Context(const httplib::Request& request, httplib::Response& response);

  const httplib::Request& request() const { return request_; }
  httplib::Response& response() { return response_; }

  // The raw query string of the request target (after '?', without the fragment).
  std::string_view RawQuery() const;

  // The URL query as decoded pairs, in order.
  ParamList QueryParams() const;

  // First value of `key` in the URL query, or "".
  std::string Query(std::string_view key) const;

  // First value of `key` in the form body (URL-encoded or multipart), or "".
  std::string PostForm(std::string_view key) const;

  // Keeps an error text for the request log line.
  void AttachError(std::string text) { errors_.push_back(std::move(text)); }
  const std::vector<std::string>& errors() const { return errors_; }

  // Reply helpers.
  void Text(int status, std::string_view body, std::string_view content_type = "text/plain; charset=utf-8");
  void Redirect(int status, const std::string& location);

 private:
  const httplib::Request& request_;
  httplib::Response& response_;
  std::vector<std::string> errors_;
};

}  // namespace pelora::server
