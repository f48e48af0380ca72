// The conventions every call of the platform's open API follows.
//
// A reply body is one JSON object {code, data, message}. The HTTP status is not examined. `code`
// counts by its numeric value (a number, or a string holding a number); anything else is 0.
// Success is code 200 exactly; any other code fails with the reply's `message` as the error text
// (empty when absent), so a body that is not JSON fails with an empty text.
// Thread-safe: pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http_client.h"
#include "base/json_codec.h"

namespace pelora::gateway {

inline constexpr int64_t kOpenApiSuccess = 200;

// The reply's `code` read as an integer (0 when absent or not numeric).
int64_t OpenReplyCode(const json::Json& reply);

// Checks a reply (or the transport error) under the conventions; yields the whole reply object.
ErrorOr<json::Json> CheckOpenReply(ErrorOr<HttpReply> reply);

// Decodes the reply's `data` as a list of T. A `data` that is absent or null fails like the
// decoding of an empty text; one that is not a list fails with the decoder's type error.
template <class T>
ErrorOr<std::vector<T>> DecodeDataList(const json::Json& reply) {
  const json::Json* data = nullptr;
  if (reply.is_object()) {
    if (auto it = reply.find("data"); it != reply.end()) data = &*it;
  }
  if (data == nullptr || data->is_null()) return json::Decode<std::vector<T>>("");
  return json::DecodeValue<std::vector<T>>(*data);
}

}  // namespace pelora::gateway
