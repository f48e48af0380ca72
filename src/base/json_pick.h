// Reading single values out of loosely shaped replies (POS and platform replies).
//
// A value is picked by a path of object keys and array indexes. A path that ends at a string
// yields the string's content; at any other value (object, array, number, boolean) that value's
// compact JSON text; a missing key, a missing element, a non-container on the way, or null yields
// the empty text. The picked text is then decoded with json::Decode, so an empty or malformed text
// becomes a decoding error there. Thread-safe (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_codec.h"

namespace pelora::json {

using PathStep = std::variant<std::string_view, int64_t>;

// Picks the value at `path` as text (see above). `root` may be a non-object: the pick is empty.
std::string PickText(const Json& root, const std::vector<PathStep>& path);

// Parses `body`; a body that is not JSON gives null, so every pick from it is empty.
Json ParseLoose(std::string_view body);

// Reads a value as an integer the loose way: a number by its value (fractions cut), a string by its
// leading digits (with an optional sign), true as 1; anything else (missing, null, false, ...) as 0.
int64_t LooseInt(const Json& value);

// The value at `path` read by LooseInt; a missing value is 0.
int64_t PickLooseInt(const Json& root, const std::vector<PathStep>& path);

// Reads a value as a boolean the loose way: true, a non-zero number, or a string other than "0"
// and other than white space count as true; anything else (missing, null, false, 0, "") as false.
bool LooseBool(const Json& value);
bool PickLooseBool(const Json& root, const std::vector<PathStep>& path);

// Picks the value at `path` and decodes it into T (PickText, then Decode).
template <class T>
ErrorOr<T> PickDecode(const Json& root, const std::vector<PathStep>& path) {
  return Decode<T>(PickText(root, path));
}

}  // namespace pelora::json
