/*
 * Maps the six tables to plain records and back: each reader takes consecutive columns from
 * `first` in column-list order, each Insert binds its values in that same order through InsertRow
 * and reads back the new row id, the Load functions fill one related record by its binding id, and
 * to_json writes keys in table order with stored time stamps shown in RFC 3339. The column
 * constants are the one order that readers, inserts and JSON must all agree with.
 */
#include "models/records.h"

#include <fmt/format.h>

#include "base/timestamp.h"

namespace pelora::models {
namespace {

// Zero becomes NULL, so the id column is left to SQLite to fill; any other id is bound as given.
Value IdValue(int64_t id) { return id == 0 ? Value(nullptr) : Value(id); }

// Placeholders(3) gives "?,?,?"; a count of 0 gives the empty text.
std::string Placeholders(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// INSERT of all columns of a table; args in column order, the id first.
Status InsertRow(Connection& connection, std::string_view table, std::string_view columns, int count,
                 const Values& args, int64_t& id) {
  // Table and column names are spliced into the SQL text and only the values are bound, so callers
  // pass the constants, with args matching count in number and order.
  TRY(connection.Exec(fmt::format("INSERT INTO `{}` ({}) VALUES ({})", table, columns, Placeholders(count)), args));
  // This is read on the same connection right after the insert; with an explicit id it is that id.
  id = connection.LastInsertId();
  return {};
}

void StampNew(std::string& created_at, std::string& updated_at) {
  // Both fields come from one clock reading, so a new row's created_at equals its updated_at.
  created_at = NowStoredText();
  updated_at = created_at;
}

}  // namespace

std::string Qualified(std::string_view columns, std::string_view alias) {
  std::string out;
  size_t start = 0;
  // Trace for "`id`,`name`" and "p": the first pass finds the comma at 4 and appends p.`id`; the
  // second pass finds none, takes the rest up to size 11 and appends ,p.`name`; start then becomes
  // 12 and the loop ends.
  while (start <= columns.size()) {
    size_t comma = columns.find(',', start);
    if (comma == std::string_view::npos) comma = columns.size();
    if (!out.empty()) out += ',';
    out += fmt::format("{}.{}", alias, columns.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

AppConfigs AppConfigsFromRow(const Row& row, int first) {
  // Columns first to first + 2 follow kAppConfigsColumns; with first = 7 it reads columns 7, 8 and
  // 9.
  return AppConfigs{static_cast<uint64_t>(row.Int(first)), row.Text(first + 1), row.Text(first + 2)};
}

OriginDishes OriginDishesFromRow(const Row& row, int first) {
  OriginDishes record;
  record.id = static_cast<uint64_t>(row.Int(first));
  record.raw_id = row.Text(first + 1);
  record.name = row.Text(first + 2);
  record.stock = static_cast<uint64_t>(row.Int(first + 3));
  record.created_at = row.Text(first + 4);
  record.updated_at = row.Text(first + 5);
  return record;
}

PlatformDishes PlatformDishesFromRow(const Row& row, int first) {
  PlatformDishes record;
  record.id = static_cast<uint64_t>(row.Int(first));
  record.raw_id = static_cast<uint64_t>(row.Int(first + 1));
  record.name = row.Text(first + 2);
  // stock stays signed here, unlike OriginDishes, where it is cast to unsigned.
  record.stock = row.Int(first + 3);
  record.origin_id = static_cast<uint64_t>(row.Int(first + 4));
  record.created_at = row.Text(first + 5);
  record.updated_at = row.Text(first + 6);
  return record;
}

LinkedDevices LinkedDevicesFromRow(const Row& row, int first) {
  LinkedDevices record;
  // LinkedDevices and Devices keep their ids signed, so no cast is needed.
  record.id = row.Int(first);
  record.status = row.Int(first + 1);
  record.raw_id = row.Text(first + 2);
  record.name = row.Text(first + 3);
  record.created_at = row.Text(first + 4);
  record.updated_at = row.Text(first + 5);
  return record;
}

Devices DevicesFromRow(const Row& row, int first) {
  Devices record;
  record.id = row.Int(first);
  record.status = row.Int(first + 1);
  record.raw_id = row.Text(first + 2);
  record.name = row.Text(first + 3);
  record.linked_id = row.Int(first + 4);
  record.created_at = row.Text(first + 5);
  record.updated_at = row.Text(first + 6);
  return record;
}

Orders OrdersFromRow(const Row& row, int first) {
  Orders record;
  record.id = static_cast<uint64_t>(row.Int(first));
  record.order_serial = row.Text(first + 1);
  record.order_data = row.Text(first + 2);
  record.push_status = row.Int(first + 3);
  record.push_log = row.Text(first + 4);
  return record;
}

std::optional<OriginDishes> OptionalOriginDishesFromRow(const Row& row, int first) {
  // Only the id column is tested: a LEFT JOIN with no match makes every related column NULL, and
  // the id is the first of them.
  if (row.IsNull(first)) return std::nullopt;
  return OriginDishesFromRow(row, first);
}

std::optional<LinkedDevices> OptionalLinkedDevicesFromRow(const Row& row, int first) {
  if (row.IsNull(first)) return std::nullopt;
  return LinkedDevicesFromRow(row, first);
}

Status Insert(Connection& connection, AppConfigs& record) {
  int64_t id = 0;
  TRY(InsertRow(connection, kAppConfigsTable, kAppConfigsColumns, kAppConfigsColumnCount,
                {IdValue(static_cast<int64_t>(record.id)), record.name, record.data}, id));
  record.id = static_cast<uint64_t>(id);
  return {};
}

Status Insert(Connection& connection, OriginDishes& record) {
  // The record is stamped before the insert, so the caller's record carries the new times even
  // when the insert fails.
  StampNew(record.created_at, record.updated_at);
  int64_t id = 0;
  TRY(InsertRow(connection, kOriginDishesTable, kOriginDishesColumns, kOriginDishesColumnCount,
                {IdValue(static_cast<int64_t>(record.id)), record.raw_id, record.name,
                 static_cast<int64_t>(record.stock), record.created_at, record.updated_at},
                id));
  record.id = static_cast<uint64_t>(id);
  return {};
}

Status Insert(Connection& connection, PlatformDishes& record) {
  StampNew(record.created_at, record.updated_at);
  int64_t id = 0;
  TRY(InsertRow(connection, kPlatformDishesTable, kPlatformDishesColumns, kPlatformDishesColumnCount,
                {IdValue(static_cast<int64_t>(record.id)), static_cast<int64_t>(record.raw_id), record.name,
                 record.stock, static_cast<int64_t>(record.origin_id), record.created_at, record.updated_at},
                id));
  record.id = static_cast<uint64_t>(id);
  return {};
}

Status Insert(Connection& connection, LinkedDevices& record) {
  StampNew(record.created_at, record.updated_at);
  int64_t id = 0;
  TRY(InsertRow(connection, kLinkedDevicesTable, kLinkedDevicesColumns, kLinkedDevicesColumnCount,
                {IdValue(record.id), record.status, record.raw_id, record.name, record.created_at,
                 record.updated_at},
                id));
  record.id = id;
  return {};
}

Status Insert(Connection& connection, Devices& record) {
  StampNew(record.created_at, record.updated_at);
  int64_t id = 0;
  TRY(InsertRow(connection, kDevicesTable, kDevicesColumns, kDevicesColumnCount,
                {IdValue(record.id), record.status, record.raw_id, record.name, record.linked_id,
                 record.created_at, record.updated_at},
                id));
  record.id = id;
  return {};
}

Status Insert(Connection& connection, Orders& record) {
  // Orders, like AppConfigs, has no time stamp columns, so nothing is stamped.
  int64_t id = 0;
  TRY(InsertRow(connection, kOrdersTable, kOrdersColumns, kOrdersColumnCount,
                {IdValue(static_cast<int64_t>(record.id)), record.order_serial, record.order_data,
                 record.push_status, record.push_log},
                id));
  record.id = static_cast<uint64_t>(id);
  return {};
}

Status LoadOrigin(Connection& connection, PlatformDishes& dish) {
  // The reset comes first so that an origin from an earlier load cannot remain when origin_id is 0
  // or names no row.
  dish.origin.reset();
  if (dish.origin_id == 0) return {};
  // With LIMIT 1 the row callback runs at most once; when no row matches, origin stays empty.
  TRY(connection.Query(fmt::format("SELECT {} FROM origin_dishes WHERE id = ? LIMIT 1", kOriginDishesColumns),
                       {static_cast<int64_t>(dish.origin_id)},
                       [&](const Row& row) { dish.origin = OriginDishesFromRow(row); }));
  return {};
}

Status LoadLinkedDevices(Connection& connection, Devices& device) {
  device.linked_devices.reset();
  // 0 means unbound, so no query is made and linked_devices stays empty.
  if (device.linked_id == 0) return {};
  TRY(connection.Query(fmt::format("SELECT {} FROM linked_devices WHERE id = ? LIMIT 1", kLinkedDevicesColumns),
                       {device.linked_id}, [&](const Row& row) { device.linked_devices = LinkedDevicesFromRow(row); }));
  return {};
}

void to_json(nlohmann::ordered_json& json, const OriginDishes& record) {
  json = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so these assignments fix the key order of the reply.
  json["id"] = record.id;
  json["raw_id"] = record.raw_id;
  json["name"] = record.name;
  json["stock"] = record.stock;
  // The stored text is converted only here; the record itself keeps the stored form.
  json["created_at"] = StoredTimeToRfc3339(record.created_at);
  json["updated_at"] = StoredTimeToRfc3339(record.updated_at);
}

void to_json(nlohmann::ordered_json& json, const PlatformDishes& record) {
  json = nlohmann::ordered_json::object();
  json["id"] = record.id;
  // The key is "row_id" while the field is raw_id.
  json["row_id"] = record.raw_id;
  json["name"] = record.name;
  json["stock"] = record.stock;
  json["origin_id"] = record.origin_id;
  // The value is null, not a missing key, when the origin was not loaded or did not exist.
  json["origin"] = record.origin ? nlohmann::ordered_json(*record.origin) : nlohmann::ordered_json(nullptr);
  json["created_at"] = StoredTimeToRfc3339(record.created_at);
  json["updated_at"] = StoredTimeToRfc3339(record.updated_at);
}

void to_json(nlohmann::ordered_json& json, const LinkedDevices& record) {
  json = nlohmann::ordered_json::object();
  json["id"] = record.id;
  json["status"] = record.status;
  json["raw_id"] = record.raw_id;
  json["name"] = record.name;
  json["created_at"] = StoredTimeToRfc3339(record.created_at);
  json["updated_at"] = StoredTimeToRfc3339(record.updated_at);
}

void to_json(nlohmann::ordered_json& json, const Devices& record) {
  json = nlohmann::ordered_json::object();
  json["id"] = record.id;
  json["status"] = record.status;
  json["raw_id"] = record.raw_id;
  json["name"] = record.name;
  json["linked_id"] = record.linked_id;
  json["linked_devices"] =
      record.linked_devices ? nlohmann::ordered_json(*record.linked_devices) : nlohmann::ordered_json(nullptr);
  json["created_at"] = StoredTimeToRfc3339(record.created_at);
  json["updated_at"] = StoredTimeToRfc3339(record.updated_at);
}

void to_json(nlohmann::ordered_json& json, const Orders& record) {
  json = nlohmann::ordered_json::object();
  json["id"] = record.id;
  json["order_serial"] = record.order_serial;
  // order_data goes out as a JSON string holding the stored text, not as a nested object.
  json["order_data"] = record.order_data;
  json["push_status"] = record.push_status;
  json["push_log"] = record.push_log;
}

}  // namespace pelora::models
