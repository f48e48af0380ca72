/*
 * Reads the open API's code as an integer from integers, unsigned values within int64, whole
 * finite floats or strings holding them. CheckOpenReply fails on a transport error or any code but
 * 200, with the reply's message as the text.
 */
#include "gateway/open_api.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/json_pick.h"

namespace pelora::gateway {
namespace {

// A string counts when all of it is one number; fractions count only when they are whole.
int64_t NumericText(std::string_view text) {
  int64_t whole = 0;
  const char* end = text.data() + text.size();
  // Integer parse first: "200" gives 200; "200.0" stops at '.' and falls through to the double
  // parse, which gives 200.
  if (auto [ptr, ec] = std::from_chars(text.data(), end, whole); ec == std::errc() && ptr == end && !text.empty())
    return whole;
  double real = 0;
  if (auto [ptr, ec] = std::from_chars(text.data(), end, real); ec == std::errc() && ptr == end && !text.empty()) {
    // The 9.2e18 bound keeps the cast below INT64_MAX; "1.5" is not whole and gives 0.
    if (std::isfinite(real) && std::trunc(real) == real && std::fabs(real) < 9.2e18) return static_cast<int64_t>(real);
  }
  return 0;
}

}  // namespace

int64_t OpenReplyCode(const json::Json& reply) {
  if (!reply.is_object()) return 0;
  auto it = reply.find("code");
  if (it == reply.end()) return 0;
  const json::Json& code = *it;
  if (code.is_number_integer()) return code.get<int64_t>();
  if (code.is_number_unsigned()) {
    auto value = code.get<uint64_t>();
    // Values above INT64_MAX give 0 instead of wrapping to a negative code.
    return value > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(value);
  }
  if (code.is_number_float()) {
    double value = code.get<double>();
    return std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18
               ? static_cast<int64_t>(value)
               : 0;
  }
  if (code.is_string()) return NumericText(code.get<std::string>());
  return 0;
}

ErrorOr<json::Json> CheckOpenReply(ErrorOr<HttpReply> reply) {
  // A transport error is passed on unchanged.
  if (!reply) return Fail(std::move(reply).error());
  json::Json body = json::ParseLoose(reply->body);
  if (OpenReplyCode(body) != kOpenApiSuccess) return Fail(json::PickText(body, {"message"}));
  return body;
}

}  // namespace pelora::gateway
