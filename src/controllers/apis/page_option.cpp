/*
 * Turns a URL query into a PageOption, and a PageOption into a row window. Fields are filled one
 * by one with ParseWholeInt or a fixed set of boolean words until a value does not convert; zeros
 * then become the defaults 10 and 1. ToPageWindow multiplies with overflow checks, so no input can
 * wrap around.
 */
#include "controllers/apis/page_option.h"

#include <array>
#include <limits>
#include <optional>

#include "controllers/apis/params.h"

namespace pelora::controllers {
namespace {

// The first matching key wins: "pageSize=5&pageSize=50" reads 5.
const std::string* FirstValue(const server::ParamList& query, std::string_view key) {
  for (const auto& [name, value] : query) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<int64_t> ReadInteger(const std::string& value) {
  // An empty value reads as 0, which GetPageOption then replaces with the default.
  if (value.empty()) return 0;
  auto number = ParseWholeInt(value);
  if (!number) return std::nullopt;
  return *number;
}

std::optional<bool> ReadBool(const std::string& value) {
  if (value.empty()) return false;
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto word : kTrue) {
    if (value == word) return true;
  }
  for (auto word : kFalse) {
    if (value == word) return false;
  }
  return std::nullopt;
}

// Reads the fields in order; false at the first value that does not convert.
bool ReadFields(const server::ParamList& query, PageOption& option) {
  // With "pageSize=abc&current=3" reading stops here and current is never read; both stay 0 and
  // become 10 and 1.
  if (const std::string* value = FirstValue(query, "pageSize")) {
    auto number = ReadInteger(*value);
    if (!number) return false;
    option.PageSize = *number;
  }
  if (const std::string* value = FirstValue(query, "current")) {
    auto number = ReadInteger(*value);
    if (!number) return false;
    option.Current = *number;
  }
  if (const std::string* value = FirstValue(query, "order")) option.Order = *value;
  if (const std::string* value = FirstValue(query, "desc")) {
    auto flag = ReadBool(*value);
    if (!flag) return false;
    option.Desc = *flag;
  }
  return true;
}

}  // namespace

PageOption GetPageOption(const server::ParamList& query) {
  PageOption option{0, 0, "", false};
  // fields read before a bad value keep it; the bad one and those after stay zero
  ReadFields(query, option);
  if (option.PageSize == 0) option.PageSize = 10;
  if (option.Current == 0) option.Current = 1;
  return option;
}

PageOption GetPageOption(const server::Context& context) { return GetPageOption(context.QueryParams()); }

PageWindow ToPageWindow(const PageOption& option) {
  PageWindow window;
  window.limit = option.PageSize;
  int64_t pages_before = 0;
  // PageSize 10 and Current 3 give offset 20. PageSize 2^62 and Current 5 overflow the product and
  // saturate at the largest offset.
  if (__builtin_sub_overflow(option.Current, int64_t{1}, &pages_before) ||
      __builtin_mul_overflow(option.PageSize, pages_before, &window.offset)) {
    // far beyond any table either way: past the end when positive, the first page when negative
    bool positive = (option.PageSize > 0) == (option.Current > 1);
    window.offset = positive ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return window;
}

}  // namespace pelora::controllers
