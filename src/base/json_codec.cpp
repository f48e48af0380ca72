/*
 * Parses JSON text into nlohmann values with readable error texts, names JSON types for messages,
 * compares keys without regard to ASCII letter case, and builds the type-mismatch text that the
 * decoding templates return. Parse and TypeError shape every decoding error the caller sees, and
 * KeyEqualsFolded serves the second, case-folded pass of key matching.
 */
#include "base/json_codec.h"

#include <cctype>
#include <string>

namespace pelora::json {

ErrorOr<Json> Parse(std::string_view text) {
  // Text of white space alone counts as empty, so " \n" fails with the same text as "" before the
  // library is called.
  bool blank = true;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      blank = false;
      break;
    }
  }
  if (blank) return Fail("unexpected end of JSON input");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix: the rest reads well.
    std::string message = e.what();
    // The prefix is cut only when the text starts with "[json.exception" and holds "] "; otherwise
    // the library's whole text is kept.
    if (auto close = message.find("] "); message.rfind("[json.exception", 0) == 0 && close != std::string::npos)
      message = message.substr(close + 2);
    return Fail("invalid JSON: " + message);
  }
}

std::string_view TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

bool KeyEqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

namespace detail {

std::string TypeError(const Json& value, std::string_view where, std::string_view type) {
  std::string shown(TypeName(value));
  // A number shows its value as well: 3.5 into an int64 field gives "json: cannot unmarshal number
  // 3.5 into DishItem.id of type int64", while a string shows only "string".
  if (value.is_number()) shown += " " + value.dump();
  return "json: cannot unmarshal " + shown + " into " + std::string(where) + " of type " + std::string(type);
}

}  // namespace detail
}  // namespace pelora::json
