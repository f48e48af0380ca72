// Stored records: column lists that match the file, readers, inserts, related records and the
// JSON forms the Admin API sends.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "models/records.h"
#include "models/store.h"
#include "support/test_env.h"

namespace pelora::models {
namespace {

using nlohmann::ordered_json;
using pelora::testing::TempDir;

// JSON keys follow the table's column order, but PlatformDishes names its raw_id key "row_id",
// unlike OriginDishes. A stored time of "2026-12-15 09:26:31.5+00:00" comes out as
// "2026-12-15T09:26:31.5Z": the space becomes "T" and a zero offset becomes "Z". The "+08:00"
// offset and the four fraction digits ".1234" are kept as stored.
TEST(RecordJson, KeysInTableOrderWithRowIdForPlatformDishes) {
  OriginDishes origin{4, "P-9", "酸菜鱼", 12, "2026-12-15 17:26:31.1234+08:00", "2026-12-15 17:30:00+08:00"};
  // The fields are id, raw_id, name, stock, origin_id, origin, created_at and updated_at. A stock
  // of -1 is written to JSON unchanged.
  PlatformDishes dish{7, 1001, "宫保鸡丁", -1, 4, std::nullopt, "2026-12-15 09:26:31.5+00:00",
                      "2026-12-15 09:26:31.5+00:00"};

  // An empty origin is written as null, not left out.
  EXPECT_EQ(ordered_json(dish).dump(),
            R"({"id":7,"row_id":1001,"name":"宫保鸡丁","stock":-1,"origin_id":4,"origin":null,)"
            R"("created_at":"2026-12-15T09:26:31.5Z","updated_at":"2026-12-15T09:26:31.5Z"})");
  // Once origin is set it is nested as a whole OriginDishes object with its own key order.
  dish.origin = origin;
  EXPECT_EQ(ordered_json(dish)["origin"].dump(),
            R"({"id":4,"raw_id":"P-9","name":"酸菜鱼","stock":12,)"
            R"("created_at":"2026-12-15T17:26:31.1234+08:00","updated_at":"2026-12-15T17:30:00+08:00"})");
}

TEST(RecordJson, DevicesLinkedDevicesAndOrders) {
  LinkedDevices table{3, 0, "T01", "大厅1", "2026-12-15 17:26:31+08:00", "2026-12-15 17:26:31+08:00"};
  // Both times are empty strings here, and they come out as the zero time "0001-01-01T00:00:00Z".
  Devices device{11, 0, "880011", "A1", 3, std::nullopt, "", ""};
  EXPECT_EQ(ordered_json(device).dump(),
            R"({"id":11,"status":0,"raw_id":"880011","name":"A1","linked_id":3,"linked_devices":null,)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})");
  device.linked_devices = table;
  EXPECT_EQ(ordered_json(device)["linked_devices"].dump(),
            R"({"id":3,"status":0,"raw_id":"T01","name":"大厅1",)"
            R"("created_at":"2026-12-15T17:26:31+08:00","updated_at":"2026-12-15T17:26:31+08:00"})");

  // Orders has no time fields. order_data stays a JSON string with escaped quotes and is not
  // nested as an object.
  Orders order{5, "20261215001", R"({"order_number":"20261215001"})", -1, "失败"};
  EXPECT_EQ(ordered_json(order).dump(),
            R"({"id":5,"order_serial":"20261215001","order_data":"{\"order_number\":\"20261215001\"}",)"
            R"("push_status":-1,"push_log":"失败"})");
  // Lists convert as arrays; large unsigned ids stay exact.
  std::vector<PlatformDishes> dishes(1);
  // The largest uint64_t value must read back exactly, so it must not go through a signed or
  // floating-point value.
  dishes[0].raw_id = 18446744073709551615u;
  EXPECT_EQ(ordered_json(dishes)[0]["row_id"].get<uint64_t>(), 18446744073709551615u);
}

class RecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::Open(dir_.path() / "database.db");
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = *opened;
  }

  std::vector<std::string> TableColumns(std::string_view table) {
    std::vector<std::string> names;
    EXPECT_TRUE(store_->Query("SELECT name FROM pragma_table_info(?)", {std::string(table)},
                              [&](const Row& row) { names.push_back("`" + row.Text(0) + "`"); }));
    return names;
  }

  TempDir dir_;
  std::shared_ptr<Store> store_;
};

// Each column constant must equal the file's real columns, in order and joined by commas, and its
// count must match. The readers take columns by position, so any drift would shift every field
// after it.
TEST_F(RecordStoreTest, ColumnListsMatchTheTables) {
  struct Case {
    std::string_view table;
    std::string_view columns;
    int count;
  };
  const Case cases[] = {
      {kAppConfigsTable, kAppConfigsColumns, kAppConfigsColumnCount},
      {kOriginDishesTable, kOriginDishesColumns, kOriginDishesColumnCount},
      {kPlatformDishesTable, kPlatformDishesColumns, kPlatformDishesColumnCount},
      {kLinkedDevicesTable, kLinkedDevicesColumns, kLinkedDevicesColumnCount},
      {kDevicesTable, kDevicesColumns, kDevicesColumnCount},
      {kOrdersTable, kOrdersColumns, kOrdersColumnCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto names = TableColumns(c.table);
    EXPECT_EQ(fmt::format("{}", fmt::join(names, ",")), c.columns);
    EXPECT_EQ(static_cast<int>(names.size()), c.count);
  }
  // Qualified puts the alias and a dot before each column in a comma-separated list.
  EXPECT_EQ(Qualified("`id`,`name`", "p"), "p.`id`,p.`name`");
}

TEST_F(RecordStoreTest, InsertThenReadBackEveryRecord) {
  // Run hands the body a Connection and passes on the Status it returns. TRY returns early with
  // the first failure.
  ASSERT_TRUE(store_->Run([&](Connection& connection) -> Status {
    OriginDishes origin{0, "P-9", "酸菜鱼", 12, "", ""};
    // Insert writes the new id back into the record, so origin.id can serve as the dish's
    // origin_id on the next line.
    TRY(Insert(connection, origin));
    PlatformDishes dish{0, 1001, "宫保鸡丁", -3, origin.id, std::nullopt, "", ""};
    TRY(Insert(connection, dish));
    LinkedDevices table{0, 0, "T01", "大厅1", "", ""};
    TRY(Insert(connection, table));
    Devices device{0, 0, "880011", "A1", 0, std::nullopt, "", ""};
    TRY(Insert(connection, device));
    Orders order{0, "S-1", "{}", 0, ""};
    TRY(Insert(connection, order));
    AppConfigs config{0, "DriverApp", "caiyin7"};
    TRY(Insert(connection, config));

    OriginDishes origin_read;
    // The records are built with empty times, but the read-back must equal them in JSON, so Insert
    // also fills the record's times with what it stored. ParseStoredTime must accept that stored
    // value.
    TRY(connection.QueryFirst(fmt::format("SELECT {} FROM origin_dishes WHERE id = ?", kOriginDishesColumns),
                              {static_cast<int64_t>(origin.id)},
                              [&](const Row& row) { origin_read = OriginDishesFromRow(row); }));
    EXPECT_EQ(ordered_json(origin_read), ordered_json(origin));
    EXPECT_TRUE(ParseStoredTime(origin_read.created_at)) << origin_read.created_at;

    Orders order_read;
    TRY(connection.QueryFirst(fmt::format("SELECT {} FROM orders WHERE order_serial = ?", kOrdersColumns),
                              {std::string("S-1")}, [&](const Row& row) { order_read = OrdersFromRow(row); }));
    EXPECT_EQ(ordered_json(order_read), ordered_json(order));

    AppConfigs config_read;
    TRY(connection.QueryFirst(fmt::format("SELECT {} FROM app_configs", kAppConfigsColumns), {},
                              [&](const Row& row) { config_read = AppConfigsFromRow(row); }));
    // Only the id and data are compared here, not the whole JSON form.
    EXPECT_EQ(config_read.id, config.id);
    EXPECT_EQ(config_read.data, "caiyin7");

    Devices device_read;
    TRY(connection.QueryFirst(fmt::format("SELECT {} FROM devices", kDevicesColumns), {},
                              [&](const Row& row) { device_read = DevicesFromRow(row); }));
    // A device with linked_id 0 is stored and read back unchanged.
    EXPECT_EQ(ordered_json(device_read), ordered_json(device));
    return {};
  }));
}

// This covers three cases: a device that points to a real table row, one with linked_id 0, and one
// whose id 999 has no row. All three inserts succeed.
TEST_F(RecordStoreTest, RelatedRecordsByLoadAndByJoin) {
  ASSERT_TRUE(store_->Run([&](Connection& connection) -> Status {
    LinkedDevices table{0, 0, "T01", "大厅1", "", ""};
    TRY(Insert(connection, table));
    Devices bound{0, 0, "1", "A1", table.id, std::nullopt, "", ""};
    Devices unbound{0, 0, "2", "A2", 0, std::nullopt, "", ""};
    Devices dangling{0, 0, "3", "A3", 999, std::nullopt, "", ""};  // names no row
    TRY(Insert(connection, bound));
    TRY(Insert(connection, unbound));
    TRY(Insert(connection, dangling));

    // Loading fills linked_devices from linked_id. For 0 or for an id with no row, it leaves the
    // optional empty and clears any value it held before.
    TRY(LoadLinkedDevices(connection, bound));
    EXPECT_EQ(bound.linked_devices.value_or(LinkedDevices{}).raw_id, "T01");
    unbound.linked_devices = table;  // a stale value is replaced
    TRY(LoadLinkedDevices(connection, unbound));
    EXPECT_FALSE(unbound.linked_devices.has_value());
    TRY(LoadLinkedDevices(connection, dangling));
    EXPECT_FALSE(dangling.linked_devices.has_value());

    std::vector<Devices> page;
    // The LEFT JOIN keeps devices that have no match. The linked columns start right after the
    // device's columns, at offset kDevicesColumnCount. The join must produce the same records as
    // LoadLinkedDevices did one by one, empty optionals included.
    TRY(connection.Query(fmt::format("SELECT {}, {} FROM devices d LEFT JOIN linked_devices l ON l.id = d.linked_id "
                                     "ORDER BY d.id",
                                     Qualified(kDevicesColumns, "d"), Qualified(kLinkedDevicesColumns, "l")),
                         {}, [&](const Row& row) {
                           Devices device = DevicesFromRow(row);
                           device.linked_devices = OptionalLinkedDevicesFromRow(row, kDevicesColumnCount);
                           page.push_back(device);
                         }));
    EXPECT_EQ(ordered_json(page), (ordered_json{bound, unbound, dangling}));
    return {};
  }));

  ASSERT_TRUE(store_->Run([&](Connection& connection) -> Status {
    OriginDishes origin{0, "P-1", "鱼", 1, "", ""};
    TRY(Insert(connection, origin));
    PlatformDishes dish{0, 55, "鱼香肉丝", 2, origin.id, std::nullopt, "", ""};
    TRY(Insert(connection, dish));
    // LoadOrigin fills dish.origin from origin_id, in the same way LoadLinkedDevices does for
    // devices.
    TRY(LoadOrigin(connection, dish));
    EXPECT_EQ(ordered_json(dish)["origin"], ordered_json(origin));

    PlatformDishes joined;
    TRY(connection.QueryFirst(fmt::format("SELECT {}, {} FROM platform_dishes p LEFT JOIN origin_dishes o "
                                          "ON o.id = p.origin_id WHERE p.raw_id = ?",
                                          Qualified(kPlatformDishesColumns, "p"), Qualified(kOriginDishesColumns, "o")),
                              {int64_t{55}}, [&](const Row& row) {
                                joined = PlatformDishesFromRow(row);
                                // The origin columns start at kPlatformDishesColumnCount, right
                                // after the dish's own columns.
                                joined.origin = OptionalOriginDishesFromRow(row, kPlatformDishesColumnCount);
                              }));
    // The joined read must match the record filled by LoadOrigin, nested origin included.
    EXPECT_EQ(ordered_json(joined), ordered_json(dish));
    return {};
  }));
}

}  // namespace
}  // namespace pelora::models
