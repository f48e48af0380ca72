// The texts the driver sends to the POS: the terminal text of the opening call and the order text
// of the add-order call. Their layout is what the POS expects, byte for byte.
// Thread-safe (pure functions).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "drives/caiyin7/caiyin7_records.h"
#include "drives/driver_records.h"

namespace pelora::drives::caiyin7 {

// {"posId":"<posid>","pettyCash":0,"isIgnoreIp":true}, the id written as JSON string contents.
std::string TerminalText(std::string_view posid);

// The compact JSON list of order lines, one per dish line in order; "null" for no lines. Fails when
// a line holds text that is not valid UTF-8 (it cannot be written as JSON without changing it).
ErrorOr<std::string> OrderLinesText(const std::vector<DishesData>& lines);

// The order text: "{", each member on its own line after a line feed and two tabs, then a line
// feed, a tab and "}". `lines_text` is the result of OrderLinesText.
std::string OrderText(const DeskPointInfo& bill, std::string_view lines_text, std::string_view remark,
                      std::string_view token);

}  // namespace pelora::drives::caiyin7
