/*
 * Reads request parameters and fills replies for one request: the URL query and URL-encoded form
 * bodies are split by ParseUrlEncoded and decoded byte by byte by DecodeComponent, while multipart
 * fields are looked up in the request's file map. Each lookup reparses its source and returns the
 * first matching key, so repeated calls each cost a full parse.
 */
#include "routers/http_context.h"

#include <algorithm>
#include <cctype>

namespace pelora::server {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other byte, which callers use to
// reject an escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool IsMultipart(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type.starts_with("multipart/form-data");
}

bool IsUrlEncodedForm(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type.starts_with("application/x-www-form-urlencoded");
}

}  // namespace

ParamList ParseUrlEncoded(std::string_view text) {
  ParamList params;
  size_t start = 0;
  // Using <= lets the piece after the last '&' be read: for "a=1&b" the second pass finds no '&',
  // takes "b", and start then moves past the end. Empty pieces, as in "a&&b" or an empty text, add
  // nothing.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      // Only the first '=' splits, so "k=a=b" gives key "k" and value "a=b"; a piece with no '='
      // gets an empty value.
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        params.emplace_back(DecodeComponent(pair), "");
      } else {
        params.emplace_back(DecodeComponent(pair.substr(0, eq)), DecodeComponent(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return params;
}

bool IsWellEncoded(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A '%' in the last two bytes cannot be followed by two digits, so "ab%4" is rejected.
    if (i + 2 >= text.size()) return false;
    if (HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

Context::Context(const httplib::Request& request, httplib::Response& response)
    : request_(request), response_(response) {}

std::string_view Context::RawQuery() const {
  std::string_view target = request_.target;
  size_t hash = target.find('#');
  // The fragment is cut first so that a '?' inside it is not taken as the start of the query.
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  return target.substr(mark + 1);
}

ParamList Context::QueryParams() const { return ParseUrlEncoded(RawQuery()); }

std::string Context::Query(std::string_view key) const {
  for (auto& [name, value] : QueryParams()) {
    if (name == key) return value;
  }
  return "";
}

std::string Context::PostForm(std::string_view key) const {
  // Multipart is checked first and URL-encoded second; any other Content-Type, or none, reads
  // every key as "".
  if (IsMultipart(request_)) {
    // equal keys keep their order of arrival in the multimap, so lower_bound is the first
    auto it = request_.files.lower_bound(std::string(key));
    if (it != request_.files.end() && it->first == key) return it->second.content;
    return "";
  }
  if (!IsUrlEncodedForm(request_)) return "";
  for (auto& [name, value] : ParseUrlEncoded(request_.body)) {
    if (name == key) return value;
  }
  return "";
}

void Context::Text(int status, std::string_view body, std::string_view content_type) {
  response_.status = status;
  response_.set_content(std::string(body), std::string(content_type).c_str());
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void Context::Redirect(int status, const std::string& location) {
  response_.status = status;
  response_.set_header("Location", location);
  // Only GET replies get a body; other methods get the status and the Location header alone.
  if (request_.method == "GET") {
    // like any HTTP redirect for GET: a short page linking to the target
    std::string escaped = EscapeHtml(location);
    std::string text = status == 301 ? "Moved Permanently" : status == 302 ? "Found" : "Redirect";
    response_.set_content("<a href=\"" + escaped + "\">" + text + "</a>.\n\n", "text/html; charset=utf-8");
  }
}

}  // namespace pelora::server
