// The six stored records, their SELECT column lists, row readers, inserts and JSON forms.
//
// Writing your own SQL against a table:
//   // one row, no related record
//   Orders order;
//   TRY(store.QueryFirst(fmt::format("SELECT {} FROM orders WHERE order_serial = ?", kOrdersColumns),
//                        {serial}, [&](const Row& row) { order = OrdersFromRow(row); }));
//
//   // a row with its related record in one query: the related columns follow at column
//   // kPlatformDishesColumnCount; an absent related row (NULL id) reads as std::nullopt
//   auto sql = fmt::format("SELECT {}, {} FROM platform_dishes p LEFT JOIN origin_dishes o "
//                          "ON o.id = p.origin_id WHERE p.id = ?",
//                          Qualified(kPlatformDishesColumns, "p"), Qualified(kOriginDishesColumns, "o"));
//   ... [&](const Row& row) {
//         dish = PlatformDishesFromRow(row);
//         dish.origin = OptionalOriginDishesFromRow(row, kPlatformDishesColumnCount);
//       }
//
// Unsigned ids and numbers are stored as SQLite integers and bound as Value{int64_t(x)}.
// Time stamps are kept as the stored text (base/timestamp.h); JSON shows them in RFC 3339.
// Related records (PlatformDishes::origin, Devices::linked_devices) are filled only by a caller
// that loads them (LoadOrigin, LoadLinkedDevices or a join) and are null in JSON otherwise.
// All functions are thread-safe; records are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "models/store.h"

namespace pelora::models {

struct AppConfigs {
  uint64_t id = 0;
  std::string name;
  std::string data;
};

struct OriginDishes {
  uint64_t id = 0;
  std::string raw_id;  // the POS's dish id
  std::string name;
  uint64_t stock = 0;
  std::string created_at;
  std::string updated_at;
};

struct PlatformDishes {
  uint64_t id = 0;
  uint64_t raw_id = 0;  // the platform's dish id; JSON key "row_id"
  std::string name;
  int64_t stock = 0;
  uint64_t origin_id = 0;  // bound origin_dishes.id; 0 = not bound
  std::optional<OriginDishes> origin;
  std::string created_at;
  std::string updated_at;
};

struct LinkedDevices {
  int64_t id = 0;
  int64_t status = 0;
  std::string raw_id;  // the POS's point id
  std::string name;
  std::string created_at;
  std::string updated_at;
};

struct Devices {
  int64_t id = 0;
  int64_t status = 0;
  std::string raw_id;  // the platform's seat id, in decimal
  std::string name;
  int64_t linked_id = 0;  // bound linked_devices.id; 0 = not bound
  std::optional<LinkedDevices> linked_devices;
  std::string created_at;
  std::string updated_at;
};

struct Orders {
  uint64_t id = 0;
  std::string order_serial;
  std::string order_data;
  int64_t push_status = 0;  // 0 new, 1 push under way, 2 pushed, -1 failed
  std::string push_log;
};

// Table names and SELECT column lists, in table order (what the ...FromRow readers expect).
inline constexpr std::string_view kAppConfigsTable = "app_configs";
inline constexpr std::string_view kOriginDishesTable = "origin_dishes";
inline constexpr std::string_view kPlatformDishesTable = "platform_dishes";
inline constexpr std::string_view kLinkedDevicesTable = "linked_devices";
inline constexpr std::string_view kDevicesTable = "devices";
inline constexpr std::string_view kOrdersTable = "orders";

inline constexpr std::string_view kAppConfigsColumns = "`id`,`name`,`data`";
inline constexpr int kAppConfigsColumnCount = 3;
inline constexpr std::string_view kOriginDishesColumns = "`id`,`raw_id`,`name`,`stock`,`created_at`,`updated_at`";
inline constexpr int kOriginDishesColumnCount = 6;
inline constexpr std::string_view kPlatformDishesColumns =
    "`id`,`raw_id`,`name`,`stock`,`origin_id`,`created_at`,`updated_at`";
inline constexpr int kPlatformDishesColumnCount = 7;
inline constexpr std::string_view kLinkedDevicesColumns = "`id`,`status`,`raw_id`,`name`,`created_at`,`updated_at`";
inline constexpr int kLinkedDevicesColumnCount = 6;
inline constexpr std::string_view kDevicesColumns =
    "`id`,`status`,`raw_id`,`name`,`linked_id`,`created_at`,`updated_at`";
inline constexpr int kDevicesColumnCount = 7;
inline constexpr std::string_view kOrdersColumns = "`id`,`order_serial`,`order_data`,`push_status`,`push_log`";
inline constexpr int kOrdersColumnCount = 5;

// A column list with every column prefixed by a table alias: Qualified("`id`,`name`", "p") gives
// "p.`id`,p.`name`".
std::string Qualified(std::string_view columns, std::string_view alias);

// Readers: the record's columns in the order of its column list, starting at column `first`.
AppConfigs AppConfigsFromRow(const Row& row, int first = 0);
OriginDishes OriginDishesFromRow(const Row& row, int first = 0);
PlatformDishes PlatformDishesFromRow(const Row& row, int first = 0);
LinkedDevices LinkedDevicesFromRow(const Row& row, int first = 0);
Devices DevicesFromRow(const Row& row, int first = 0);
Orders OrdersFromRow(const Row& row, int first = 0);

// For the right side of a LEFT JOIN: nothing when the related id column (at `first`) is NULL.
std::optional<OriginDishes> OptionalOriginDishesFromRow(const Row& row, int first);
std::optional<LinkedDevices> OptionalLinkedDevicesFromRow(const Row& row, int first);

// Inserts the record as a new row and stores the row id SQLite gave it in record.id. An id of 0
// is left to SQLite (next row id); a non-zero id is written as is. Records with time stamps get
// created_at and updated_at set to the current local time first. Related records are not written.
// Constraint errors (UNIQUE) come back as SQLite's text.
Status Insert(Connection& connection, AppConfigs& record);
Status Insert(Connection& connection, OriginDishes& record);
Status Insert(Connection& connection, PlatformDishes& record);
Status Insert(Connection& connection, LinkedDevices& record);
Status Insert(Connection& connection, Devices& record);
Status Insert(Connection& connection, Orders& record);

// Loads the related record named by the binding column: absent when it is 0 or names no row.
Status LoadOrigin(Connection& connection, PlatformDishes& dish);
Status LoadLinkedDevices(Connection& connection, Devices& device);

// The JSON forms the Admin API sends (keys in table order; related records null when absent;
// time stamps in RFC 3339). Usable as nlohmann::ordered_json j = record; also for vectors.
void to_json(nlohmann::ordered_json& json, const OriginDishes& record);
void to_json(nlohmann::ordered_json& json, const PlatformDishes& record);
void to_json(nlohmann::ordered_json& json, const LinkedDevices& record);
void to_json(nlohmann::ordered_json& json, const Devices& record);
void to_json(nlohmann::ordered_json& json, const Orders& record);

}  // namespace pelora::models
