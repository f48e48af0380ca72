// Records of the Jiacheng Cloud v1 POS: the driver's configuration and the shapes of the POS's
// requests and replies. Plain data; thread-safety as for any value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_codec.h"

namespace pelora::drives::bssoft {

// The driver's configuration text, a JSON object whose values are all texts; missing keys are empty.
struct Config {
  std::string server_address;  // "server": base address of the POS API
  std::string tenant_code;     // "tenant_code"
  std::string app_id;          // "appid"
  std::string secret;          // "secret"
  std::string pos_id;          // "pos_id": the till in whose name the service works
};

// Tenant lookup reply ("returnObj" element 0); only the SOBID is used.
struct TenantInfoObj {
  std::string id;
  std::string svr_addr;
  std::string sob_id;
};

// Token request reply ("returnObj").
struct TokenInfoObj {
  int64_t expires_in = 0;
  std::string access_token;
};

// One table (guest seat) of the POS with the running bill open on it, if any.
struct DeskPointInfo {
  std::string id;          // "ID": the table
  std::string account_id;  // "ACCOUNTID": the bill open on the table
  std::string name;        // "ETICNAME"
};

// One dish of the POS.
struct DishInfo {
  std::string id;    // "ID"
  std::string name;  // "ITEMNAME"
};

struct DishItemId {
  std::string id;
};

// One order line as the POS takes it; members in the order the POS expects.
struct DishItems {
  DishItemId item;
  std::string detail_type = "0";        // always "0"
  int64_t ordernums = 0;
  std::optional<std::string> standard;  // always null
  std::string remark;
};

}  // namespace pelora::drives::bssoft

template <>
struct pelora::json::JsonSchema<pelora::drives::bssoft::Config> {
  using T = pelora::drives::bssoft::Config;
  static constexpr std::string_view kName = "Config";
  static constexpr auto kFields =
      std::make_tuple(Field("server", &T::server_address), Field("tenant_code", &T::tenant_code),
                      Field("appid", &T::app_id), Field("secret", &T::secret), Field("pos_id", &T::pos_id));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::bssoft::TenantInfoObj> {
  using T = pelora::drives::bssoft::TenantInfoObj;
  static constexpr std::string_view kName = "TenantInfoObj";
  static constexpr auto kFields =
      std::make_tuple(Field("ID", &T::id), Field("SVRADDR", &T::svr_addr), Field("SOBID", &T::sob_id));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::bssoft::TokenInfoObj> {
  using T = pelora::drives::bssoft::TokenInfoObj;
  static constexpr std::string_view kName = "TokenInfoObj";
  static constexpr auto kFields =
      std::make_tuple(Field("expires_in", &T::expires_in), Field("access_token", &T::access_token));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::bssoft::DeskPointInfo> {
  using T = pelora::drives::bssoft::DeskPointInfo;
  static constexpr std::string_view kName = "DeskPointInfo";
  static constexpr auto kFields =
      std::make_tuple(Field("ID", &T::id), Field("ACCOUNTID", &T::account_id), Field("ETICNAME", &T::name));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::bssoft::DishInfo> {
  using T = pelora::drives::bssoft::DishInfo;
  static constexpr std::string_view kName = "DishInfo";
  static constexpr auto kFields = std::make_tuple(Field("ID", &T::id), Field("ITEMNAME", &T::name));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::bssoft::DishItemId> {
  using T = pelora::drives::bssoft::DishItemId;
  static constexpr std::string_view kName = "DishItemId";
  static constexpr auto kFields = std::make_tuple(Field("id", &T::id));
};

template <>
struct pelora::json::JsonSchema<pelora::drives::bssoft::DishItems> {
  using T = pelora::drives::bssoft::DishItems;
  static constexpr std::string_view kName = "DishItems";
  static constexpr auto kFields =
      std::make_tuple(Field("item", &T::item), Field("detailtype", &T::detail_type),
                      Field("ordernums", &T::ordernums), Field("standard", &T::standard),
                      Field("remark", &T::remark));
};
