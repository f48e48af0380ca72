/*
 * Follows a path of object keys and array indexes through a parsed value, then reads what it finds
 * as text, integer or boolean under lenient rules. Walk is the shared step: PickText, PickLooseInt
 * and PickLooseBool each call it and then convert, while LooseInt and LooseBool convert a value
 * already in hand. ParseLoose turns a body that is not JSON into null, so that later picks from it
 * come back empty or zero instead of failing.
 */
#include "base/json_pick.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace pelora::json {
namespace {

const Json* Walk(const Json& root, const std::vector<PathStep>& path) {
  const Json* at = &root;
  for (const auto& step : path) {
    // A key step needs an object and an index step needs an array; a missing key, a negative index
    // or one past the end stops the walk with nullptr.
    if (const auto* key = std::get_if<std::string_view>(&step)) {
      if (!at->is_object()) return nullptr;
      auto it = at->find(std::string(*key));
      if (it == at->end()) return nullptr;
      at = &*it;
    } else {
      int64_t index = std::get<int64_t>(step);
      if (!at->is_array() || index < 0 || static_cast<uint64_t>(index) >= at->size()) return nullptr;
      at = &(*at)[static_cast<size_t>(index)];
    }
  }
  return at;
}

}  // namespace

std::string PickText(const Json& root, const std::vector<PathStep>& path) {
  const Json* value = Walk(root, path);
  // A missing value and JSON null both give the empty text, which Decode later turns into an
  // error.
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  // Any other value is dumped compactly, with invalid UTF-8 replaced instead of throwing.
  return value->dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json ParseLoose(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception&) {
    return nullptr;
  }
}

int64_t LooseInt(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    // Unsigned values above the int64 range clamp to the int64 maximum.
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(v);
  }
  if (value.is_number_float()) {
    double v = value.get<double>();
    if (!std::isfinite(v)) return 0;
    // Floats are clamped just inside the int64 range before the cast, because casting a double
    // outside it is undefined; inside it the fraction is cut toward zero, so 3.9 gives 3 and -3.9
    // gives -3.
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // One sign at most, after leading white space: "  -12ab" gives -12, "abc" gives 0.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t result = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      int digit = text[i] - '0';
      // The check runs before the multiply, so the value never overflows: too many digits give the
      // int64 maximum, or the minimum when the sign was "-".
      if (result > (std::numeric_limits<int64_t>::max() - digit) / 10) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      result = result * 10 + digit;
    }
    return negative ? -result : result;
  }
  return 0;
}

int64_t PickLooseInt(const Json& root, const std::vector<PathStep>& path) {
  const Json* value = Walk(root, path);
  return value == nullptr ? 0 : LooseInt(*value);
}

bool LooseBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Every number is compared as a double, so 0 and 0.0 are false and 0.1 is true.
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Only the exact text "0" is false among non-blank strings; "00" and " 0" are true.
    if (text == "0") return false;
    for (char c : text)
      if (!std::isspace(static_cast<unsigned char>(c))) return true;
    return false;
  }
  return false;
}

bool PickLooseBool(const Json& root, const std::vector<PathStep>& path) {
  const Json* value = Walk(root, path);
  return value != nullptr && LooseBool(*value);
}

}  // namespace pelora::json
