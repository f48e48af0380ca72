// Records that cross the POS driver contract.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_codec.h"

namespace pelora::drives {

// Identity of a driver: display name and package id ("caiyin7", "bssoft1").
struct DriverInfo {
  std::string name;
  std::string package;
};

// One table ("point") of the POS; `id` is what PushOrder receives.
struct PointInfo {
  std::string id;
  std::string name;  // JSON "displayName"
};

// One dish of the POS catalogue, or one order line for the POS.
struct DishesData {
  std::string id;  // JSON "realItemId"
  std::string name;
  int64_t count = 0;
};

}  // namespace pelora::drives

template <>
struct pelora::json::JsonSchema<pelora::drives::DriverInfo> {
  using T = pelora::drives::DriverInfo;
  static constexpr std::string_view kName = "DriverInfo";
  static constexpr auto kFields = std::make_tuple(Field("name", &T::name), Field("package", &T::package));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::PointInfo> {
  using T = pelora::drives::PointInfo;
  static constexpr std::string_view kName = "PointInfo";
  static constexpr auto kFields = std::make_tuple(Field("id", &T::id), Field("displayName", &T::name));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::DishesData> {
  using T = pelora::drives::DishesData;
  static constexpr std::string_view kName = "DishesData";
  static constexpr auto kFields =
      std::make_tuple(Field("realItemId", &T::id), Field("name", &T::name), Field("count", &T::count));
};
