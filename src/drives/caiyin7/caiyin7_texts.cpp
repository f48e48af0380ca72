/*
 * Builds the texts sent to the POS with their exact layout. Quoted turns one text into a JSON
 * string. OrderLinesText maps dish lines onto DishItems and encodes the list. OrderText joins
 * values that are already JSON text, in a fixed member order.
 */
#include "drives/caiyin7/caiyin7_texts.h"

#include <utility>

namespace pelora::drives::caiyin7 {
namespace {

// A quoted JSON string: quotes, backslashes and control characters escaped, other characters kept
// as UTF-8; bytes that are not UTF-8 become U+FFFD so the text stays valid JSON.
std::string Quoted(std::string_view text) {
  // dump(-1) gives compact output and ensure_ascii false keeps non-ASCII as UTF-8; the replace
  // handler substitutes invalid bytes instead of throwing.
  return json::Json(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string TerminalText(std::string_view posid) {
  return "{\"posId\":" + Quoted(posid) + ",\"pettyCash\":0,\"isIgnoreIp\":true}";
}

ErrorOr<std::string> OrderLinesText(const std::vector<DishesData>& lines) {
  // The bare literal null is later placed unquoted under "items".
  if (lines.empty()) return std::string("null");
  std::vector<DishItems> items;
  items.reserve(lines.size());
  for (const auto& line : lines) {
    // Only id and count are copied; every other DishItems member keeps its default.
    DishItems item;
    item.item_id = line.id;
    item.qty = line.count;
    items.push_back(std::move(item));
  }
  try {
    // The strict handler throws on invalid UTF-8 in an item id; catching it turns the throw into a
    // failure, so PushOrder stops before any request.
    return json::Encode(items).dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const json::Json::exception& error) {
    return Fail(error.what());
  }
}

std::string OrderText(const DeskPointInfo& bill, std::string_view lines_text, std::string_view remark,
                      std::string_view token) {
  // Each value is already JSON text (raw literals such as 1 or true, pre-quoted "\"1\"", or Quoted
  // output), so the loop copies it verbatim and the array fixes the member order.
  const std::pair<std::string_view, std::string> members[] = {
      {"orderSource", "1"},
      {"bs_id", Quoted(bill.id)},
      {"point_id", Quoted(bill.point_id)},
      {"controlMode", "\"1\""},
      {"isLog", "true"},
      {"items", std::string(lines_text)},
      {"unKitchenPrinting", "false"},
      {"addOrderWaiterId", "null"},
      {"isTeamAdd", "false"},
      {"fastType", "0"},
      {"requestType", "0"},
      {"ssRemark", Quoted(remark)},
      {"parentOperation", "\"addOrder\""},
      {"token_id", Quoted(token)},
  };
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    // The comma goes before the next line feed, e.g. two members give {\n\t\t"a": 1,\n\t\t"b":
    // 2\n\t}.
    if (!first) text += ",";
    first = false;
    text += "\n\t\t\"";
    text += key;
    text += "\": ";
    text += value;
  }
  text += "\n\t}";
  return text;
}

}  // namespace pelora::drives::caiyin7
