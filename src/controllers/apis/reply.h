// The Admin API's reply envelope. Every API request is answered with HTTP 200, the content type
// "application/json; charset=utf-8" and one JSON object whose keys come in the order code, data,
// msg, status:
//   success(data)          {"code":200,"data":data,"status":"ok"}
//   successRow(rows,total) {"code":200,"data":{"row":rows,"total":total},"status":"ok"}
//   fail(text)             {"code":400,"data":null,"msg":text,"status":"fail"}
// `data` is an ordered_json, so records inside keep their own key order. Text that is not valid
// UTF-8 (a POS may answer in another encoding) is written with replacement characters rather than
// failing the reply. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "routers/http_context.h"

namespace pelora::controllers {

using OrderedJson = nlohmann::ordered_json;

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

void ReplySuccess(server::Context& context, OrderedJson data);
void ReplySuccessRow(server::Context& context, OrderedJson rows, int64_t total);
void ReplyFail(server::Context& context, std::string_view message);

}  // namespace pelora::controllers
