// Records of the Tiancai Shanglong v7 driver: its configuration and what it reads from and sends
// to the POS. Names like Config and DishItems are kept inside this driver's namespace because the
// other POS driver has records of the same names and different shapes.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json_codec.h"

namespace pelora::drives::caiyin7 {

// The driver's configuration text, a JSON object.
struct Config {
  std::string server_address;  // "server": base address; trailing "/" are removed before use
  std::string user_account;    // "account"
  std::string user_password;   // "password"
  int64_t pos_index = 0;       // "pos_index": zero-based terminal position in the opening page
};

// One POS terminal of the opening page; only posid is used.
struct PodObj {
  std::string poscode;
  std::string posid;
  std::string ipaddress;
};

// The bill open on a table.
struct DeskPointInfo {
  std::string id;
  std::string point_id;
  std::string name;
};

// One order line as the POS takes it.
struct DishItems {
  std::string item_id;
  int64_t qty = 0;
  std::string class_name = "其他";
  int64_t item_type = 1;
  bool is_present_item = false;
  bool is_exchange = false;
  int64_t serve_way_id = 0;
};

// Decodes a configuration text under the shared JSON rules (missing keys empty or 0).
ErrorOr<Config> DecodeConfig(std::string_view text);

// The configuration of an unconfigured instance: every key, texts empty, pos_index 0, compact.
std::string EmptyConfigText();

}  // namespace pelora::drives::caiyin7

template <>
struct pelora::json::JsonSchema<pelora::drives::caiyin7::Config> {
  using T = pelora::drives::caiyin7::Config;
  static constexpr std::string_view kName = "Config";
  static constexpr auto kFields =
      std::make_tuple(Field("server", &T::server_address), Field("account", &T::user_account),
                      Field("password", &T::user_password), Field("pos_index", &T::pos_index));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::caiyin7::PodObj> {
  using T = pelora::drives::caiyin7::PodObj;
  static constexpr std::string_view kName = "PodObj";
  static constexpr auto kFields = std::make_tuple(Field("poscode", &T::poscode), Field("posid", &T::posid),
                                                  Field("ipaddress", &T::ipaddress));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::caiyin7::DeskPointInfo> {
  using T = pelora::drives::caiyin7::DeskPointInfo;
  static constexpr std::string_view kName = "DeskPointInfo";
  static constexpr auto kFields =
      std::make_tuple(Field("id", &T::id), Field("pointId", &T::point_id), Field("pointName", &T::name));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::caiyin7::DishItems> {
  using T = pelora::drives::caiyin7::DishItems;
  static constexpr std::string_view kName = "DishItems";
  static constexpr auto kFields = std::make_tuple(
      Field("item_id", &T::item_id), Field("qty", &T::qty), Field("className", &T::class_name),
      Field("item_type", &T::item_type), Field("is_present_item", &T::is_present_item),
      Field("isExchange", &T::is_exchange), Field("serve_way_id", &T::serve_way_id));
};
