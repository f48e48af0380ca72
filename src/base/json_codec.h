// The service's one JSON reader and writer for records.
//
// Every record that crosses the wire (platform replies, POS replies, posted lists, stored order
// JSON) is described once by a JsonSchema specialisation: its name and its fields in key order.
// Decoding follows one set of rules everywhere:
//   - object keys match field keys exactly, else without regard to ASCII letter case;
//   - keys the record does not have are ignored; fields whose key is missing keep zero/empty;
//   - JSON null leaves a scalar field as it was, gives an empty list and an absent optional;
//   - a value of the wrong JSON type fails with a readable text naming the record and field.
// Encoding writes the fields in schema order (nlohmann::ordered_json), compactly.
//
// Describing a record:
//   struct DishItem { int64_t id = 0; std::string name; int64_t stock = 0; };
//   template <> struct pelora::json::JsonSchema<DishItem> {
//     static constexpr std::string_view kName = "DishItem";
//     static constexpr auto kFields = std::make_tuple(
//         Field("id", &DishItem::id), Field("name", &DishItem::name), Field("stock", &DishItem::stock));
//   };
//
// Supported field types: std::string, int64_t, uint64_t, int, bool, double, nlohmann::json (kept
// as is), records with a schema, std::vector<T> and std::optional<T> of any of these.
// All functions are thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace pelora::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class T>
struct JsonSchema;  // specialise per record

template <class T, class M>
struct FieldDesc {
  std::string_view key;
  M T::*member;
};

template <class T, class M>
constexpr FieldDesc<T, M> Field(std::string_view key, M T::*member) {
  return {key, member};
}

// Parses text as JSON. Empty text fails with "unexpected end of JSON input".
ErrorOr<Json> Parse(std::string_view text);

// The JSON type name used in error texts ("string", "number", "object", ...).
std::string_view TypeName(const Json& value);

bool KeyEqualsFolded(std::string_view a, std::string_view b);

namespace detail {

template <class T>
concept HasSchema = requires { JsonSchema<T>::kFields; };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
std::string GoTypeName() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int64_t>) return "int64";
  else if constexpr (std::is_same_v<T, uint64_t>) return "uint64";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (HasSchema<T>) return std::string(JsonSchema<T>::kName);
  else if constexpr (IsVector<T>::value) return "[]" + GoTypeName<typename T::value_type>();
  else if constexpr (IsOptional<T>::value) return "*" + GoTypeName<typename T::value_type>();
  else return "value";
}

std::string TypeError(const Json& value, std::string_view where, std::string_view type);

template <class I>
Status DecodeInteger(const Json& value, I& out, std::string_view where) {
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<I>::max()))
      return Fail(TypeError(value, where, GoTypeName<I>()));
    out = static_cast<I>(v);
    return {};
  }
  if (value.is_number_integer()) {
    auto v = value.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (v < 0) return Fail(TypeError(value, where, GoTypeName<I>()));
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
          v > static_cast<int64_t>(std::numeric_limits<I>::max()))
        return Fail(TypeError(value, where, GoTypeName<I>()));
    }
    out = static_cast<I>(v);
    return {};
  }
  return Fail(TypeError(value, where, GoTypeName<I>()));
}

template <class T>
Status DecodeInto(const Json& value, T& out, std::string_view where);

template <class T>
Status DecodeRecord(const Json& value, T& out) {
  using Schema = JsonSchema<T>;
  if (value.is_null()) return {};
  if (!value.is_object())
    return Fail(TypeError(value, Schema::kName, std::string(Schema::kName)));
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    // Exact match first, then a case-folded one.
    bool matched = false;
    Status result;
    auto try_field = [&](auto field, bool exact) {
      if (matched) return;
      if (exact ? field.key == key : KeyEqualsFolded(field.key, key)) {
        matched = true;
        std::string where = std::string(Schema::kName) + "." + std::string(field.key);
        result = DecodeInto(*it, out.*(field.member), where);
      }
    };
    std::apply([&](auto... fields) { (try_field(fields, true), ...); }, Schema::kFields);
    std::apply([&](auto... fields) { (try_field(fields, false), ...); }, Schema::kFields);
    if (!result) return result;
  }
  return {};
}

template <class T>
Status DecodeInto(const Json& value, T& out, std::string_view where) {
  if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    TRY(DecodeInto(value, inner, where));
    out = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<T, Json>) {
    out = value;
    return {};
  } else if constexpr (IsVector<T>::value) {
    if (value.is_null()) {
      out.clear();
      return {};
    }
    if (!value.is_array()) return Fail(TypeError(value, where, GoTypeName<T>()));
    T items;
    items.reserve(value.size());
    for (const auto& element : value) {
      typename T::value_type item{};
      TRY(DecodeInto(element, item, where));
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (HasSchema<T>) {
    if (!value.is_null() && !value.is_object()) return Fail(TypeError(value, where, GoTypeName<T>()));
    return DecodeRecord(value, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_null()) return {};
    if (!value.is_string()) return Fail(TypeError(value, where, "string"));
    out = value.get<std::string>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_null()) return {};
    if (!value.is_boolean()) return Fail(TypeError(value, where, "bool"));
    out = value.get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, double>) {
    if (value.is_null()) return {};
    if (!value.is_number()) return Fail(TypeError(value, where, "float64"));
    out = value.get<double>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (value.is_null()) return {};
    return DecodeInteger(value, out, where);
  } else {
    static_assert(sizeof(T) == 0, "unsupported JSON field type");
  }
}

template <class T>
OrderedJson EncodeValue(const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (!value) return nullptr;
    return EncodeValue(*value);
  } else if constexpr (std::is_same_v<T, Json>) {
    return OrderedJson::parse(value.dump());
  } else if constexpr (IsVector<T>::value) {
    OrderedJson list = OrderedJson::array();
    for (const auto& item : value) list.push_back(EncodeValue(item));
    return list;
  } else if constexpr (HasSchema<T>) {
    OrderedJson object = OrderedJson::object();
    std::apply([&](auto... fields) { ((object[std::string(fields.key)] = EncodeValue(value.*(fields.member))), ...); },
               JsonSchema<T>::kFields);
    return object;
  } else {
    return OrderedJson(value);
  }
}

}  // namespace detail

// Decodes an already parsed value into T under the rules above.
template <class T>
ErrorOr<T> DecodeValue(const Json& value) {
  T out{};
  TRY(detail::DecodeInto(value, out, detail::GoTypeName<T>()));
  return out;
}

// Parses and decodes text into T (a record, a list of records, a scalar).
template <class T>
ErrorOr<T> Decode(std::string_view text) {
  Json value = TRY(Parse(text));
  return DecodeValue<T>(value);
}

// Encodes T with the fields in schema order.
template <class T>
OrderedJson Encode(const T& value) {
  return detail::EncodeValue(value);
}

// Compact JSON text of T.
template <class T>
std::string EncodeText(const T& value) {
  return Encode(value).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace pelora::json
