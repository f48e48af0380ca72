// Records of the e-menu platform's open API, as received and as handed on.
//
// Every record is plain data; its JsonSchema gives the JSON keys in the order in which the service
// writes them (API replies, the order JSON kept in the store). Thread-safe: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.h"

namespace pelora::gateway {

// The merchant's credentials and identity: the result of authentication and the content of the
// "MerchantInfo" configuration record (there with secret and token sealed).
struct MerchantInfo {
  std::string secret;
  std::string key;
  std::string token;
  std::string merchant_id;
  std::string merchant_name;
};

// A dish of the platform.
struct DishItem {
  int64_t id = 0;
  std::string name;
  int64_t stock = 0;
};

// A device, or a seat handed on in the same shape (then `id` is the seat's id).
struct DeviceInfo {
  int64_t id = 0;  // JSON "device_id"
  int64_t status = 0;
  std::string remark;
  int64_t table_number = 0;
};

// The seat (table) of an order; entries of the seats list have the same keys.
struct SeatInfo {
  int64_t id = 0;
  int64_t status = 0;
  int64_t table_number = 0;
  std::string remark;
};

// An entry of the devices list on the wire; only `info` is used.
struct DeviceUserObj {
  std::string name;
  std::string uuid;
  std::string data;
  DeviceInfo info;
};

// One stored order line: `count` is the quantity ordered.
struct OrderDish {
  int64_t id = 0;
  std::string name;
  int64_t count = 0;
};

// The pivot of a received order line; only `count` (the quantity ordered) is used.
struct OrderDishPivot {
  int64_t order_id = 0;
  int64_t dish_id = 0;
  int64_t price = 0;
  int64_t count = 0;
};

// A received order line. Its own `count` is not the quantity ordered.
struct OrderDishObj {
  int64_t id = 0;
  std::string name;
  int64_t count = 0;
  OrderDishPivot pivot;
};

// An order as the platform sends it.
struct OrderInfoObj {
  int64_t id = 0;
  int64_t status = 0;
  std::string order_number;
  std::string remark;
  std::optional<SeatInfo> seat;
  std::optional<DeviceInfo> device;
  std::vector<OrderDishObj> dishes;
};

// An order as the service keeps it; its compact JSON text is the stored order data.
struct OrderInfo {
  int64_t id = 0;
  int64_t status = 0;
  std::string order_number;
  std::string remark;
  std::optional<SeatInfo> seat;
  std::optional<DeviceInfo> device;
  std::optional<std::vector<OrderDish>> dishes;  // null when the order has no lines
};

}  // namespace pelora::gateway

template <>
struct pelora::json::JsonSchema<pelora::gateway::MerchantInfo> {
  using T = pelora::gateway::MerchantInfo;
  static constexpr std::string_view kName = "MerchantInfo";
  static constexpr auto kFields =
      std::make_tuple(Field("secret", &T::secret), Field("key", &T::key), Field("token", &T::token),
                      Field("merchant_id", &T::merchant_id), Field("merchant_name", &T::merchant_name));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::DishItem> {
  using T = pelora::gateway::DishItem;
  static constexpr std::string_view kName = "DishItem";
  static constexpr auto kFields =
      std::make_tuple(Field("id", &T::id), Field("name", &T::name), Field("stock", &T::stock));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::DeviceInfo> {
  using T = pelora::gateway::DeviceInfo;
  static constexpr std::string_view kName = "DeviceInfo";
  static constexpr auto kFields = std::make_tuple(Field("device_id", &T::id), Field("status", &T::status),
                                                  Field("remark", &T::remark),
                                                  Field("table_number", &T::table_number));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::SeatInfo> {
  using T = pelora::gateway::SeatInfo;
  static constexpr std::string_view kName = "SeatInfo";
  static constexpr auto kFields = std::make_tuple(Field("id", &T::id), Field("status", &T::status),
                                                  Field("table_number", &T::table_number),
                                                  Field("remark", &T::remark));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::DeviceUserObj> {
  using T = pelora::gateway::DeviceUserObj;
  static constexpr std::string_view kName = "dishesUserObj";
  static constexpr auto kFields = std::make_tuple(Field("name", &T::name), Field("uuid", &T::uuid),
                                                  Field("data", &T::data), Field("info", &T::info));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::OrderDish> {
  using T = pelora::gateway::OrderDish;
  static constexpr std::string_view kName = "OrderDish";
  static constexpr auto kFields =
      std::make_tuple(Field("id", &T::id), Field("name", &T::name), Field("count", &T::count));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::OrderDishPivot> {
  using T = pelora::gateway::OrderDishPivot;
  static constexpr std::string_view kName = "OrderDishPivot";
  static constexpr auto kFields = std::make_tuple(Field("order_id", &T::order_id), Field("dish_id", &T::dish_id),
                                                  Field("price", &T::price), Field("count", &T::count));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::OrderDishObj> {
  using T = pelora::gateway::OrderDishObj;
  static constexpr std::string_view kName = "OrderDishObj";
  static constexpr auto kFields = std::make_tuple(Field("id", &T::id), Field("name", &T::name),
                                                  Field("count", &T::count), Field("pivot", &T::pivot));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::OrderInfoObj> {
  using T = pelora::gateway::OrderInfoObj;
  static constexpr std::string_view kName = "OrderInfoObj";
  static constexpr auto kFields =
      std::make_tuple(Field("id", &T::id), Field("status", &T::status), Field("order_number", &T::order_number),
                      Field("remark", &T::remark), Field("seat", &T::seat), Field("device", &T::device),
                      Field("dishes", &T::dishes));
};

template <>
struct pelora::json::JsonSchema<pelora::gateway::OrderInfo> {
  using T = pelora::gateway::OrderInfo;
  static constexpr std::string_view kName = "OrderInfo";
  static constexpr auto kFields =
      std::make_tuple(Field("id", &T::id), Field("status", &T::status), Field("order_number", &T::order_number),
                      Field("remark", &T::remark), Field("seat", &T::seat), Field("device", &T::device),
                      Field("dishes", &T::dishes));
};
