// The file's schema: a fresh file, a second start, and older files brought up to date.
#include <map>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "models/store.h"
#include "support/test_env.h"

namespace pelora::models {
namespace {

using pelora::testing::TempDir;

// type/name -> sql of every schema object, read with a plain SQLite connection.
std::map<std::string, std::string> Master(const std::filesystem::path& file) {
  // The file is opened read-only, apart from the Store under test, so these checks cannot change
  // it. Keys take the form "type/name".
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  // Automatic indexes have NULL sql, and IFNULL turns that into "" to match the empty entries in
  // kFreshSchema.
  SQLite::Statement query(db, "SELECT type, name, IFNULL(sql, '') FROM sqlite_master ORDER BY type, name");
  std::map<std::string, std::string> objects;
  while (query.executeStep()) {
    objects[query.getColumn(0).getString() + "/" + query.getColumn(1).getString()] = query.getColumn(2).getString();
  }
  return objects;
}

// Each row becomes one string with its columns joined by "|". This is the form every expected
// vector below uses.
std::vector<std::string> Strings(const std::filesystem::path& file, const std::string& sql) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, sql);
  std::vector<std::string> out;
  while (query.executeStep()) {
    std::string line;
    for (int i = 0; i < query.getColumnCount(); ++i) line += (i ? "|" : "") + query.getColumn(i).getString();
    out.push_back(line);
  }
  return out;
}

// Raw SQL is run on a separate connection, creating the file if needed. The tests use it to build
// files with older layouts or to add rows without going through Store.
void Script(const std::filesystem::path& file, const std::string& script) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(script);
}

// Master is compared against this map for an exact match, so every backtick, space and constraint
// name counts. Only the four tables with a UNIQUE column get an automatic index; devices and
// linked_devices have none.
const std::map<std::string, std::string> kFreshSchema = {
    {"table/origin_dishes",
     "CREATE TABLE `origin_dishes` (`id` integer,`raw_id` text UNIQUE,`name` text,`stock` integer,"
     "`created_at` datetime,`updated_at` datetime,PRIMARY KEY (`id`))"},
    {"table/platform_dishes",
     "CREATE TABLE `platform_dishes` (`id` integer,`raw_id` integer UNIQUE,`name` text,`stock` integer,"
     "`origin_id` integer,`created_at` datetime,`updated_at` datetime,PRIMARY KEY (`id`),"
     "CONSTRAINT `fk_platform_dishes_origin` FOREIGN KEY (`origin_id`) REFERENCES `origin_dishes`(`id`))"},
    {"table/app_configs", "CREATE TABLE `app_configs` (`id` integer,`name` text UNIQUE,`data` text,PRIMARY KEY (`id`))"},
    {"table/linked_devices",
     "CREATE TABLE `linked_devices` (`id` integer,`status` integer,`raw_id` text,`name` text,"
     "`created_at` datetime,`updated_at` datetime,PRIMARY KEY (`id`))"},
    {"table/devices",
     "CREATE TABLE `devices` (`id` integer,`status` integer,`raw_id` text,`name` text,`linked_id` integer,"
     "`created_at` datetime,`updated_at` datetime,PRIMARY KEY (`id`),"
     "CONSTRAINT `fk_devices_linked_devices` FOREIGN KEY (`linked_id`) REFERENCES `linked_devices`(`id`))"},
    {"table/orders",
     "CREATE TABLE `orders` (`id` integer,`order_serial` text UNIQUE,`order_data` text,`push_status` integer,"
     "`push_log` text,PRIMARY KEY (`id`))"},
    {"index/idx_origin_dishes_id", "CREATE INDEX `idx_origin_dishes_id` ON `origin_dishes`(`id`)"},
    {"index/idx_origin_dishes_raw_id", "CREATE INDEX `idx_origin_dishes_raw_id` ON `origin_dishes`(`raw_id`)"},
    {"index/idx_platform_dishes_id", "CREATE INDEX `idx_platform_dishes_id` ON `platform_dishes`(`id`)"},
    {"index/idx_platform_dishes_raw_id", "CREATE INDEX `idx_platform_dishes_raw_id` ON `platform_dishes`(`raw_id`)"},
    {"index/idx_app_configs_name", "CREATE INDEX `idx_app_configs_name` ON `app_configs`(`name`)"},
    {"index/idx_linked_devices_id", "CREATE INDEX `idx_linked_devices_id` ON `linked_devices`(`id`)"},
    {"index/idx_linked_devices_raw_id", "CREATE INDEX `idx_linked_devices_raw_id` ON `linked_devices`(`raw_id`)"},
    {"index/idx_devices_id", "CREATE INDEX `idx_devices_id` ON `devices`(`id`)"},
    {"index/idx_devices_raw_id", "CREATE INDEX `idx_devices_raw_id` ON `devices`(`raw_id`)"},
    {"index/idx_orders_order_serial", "CREATE INDEX `idx_orders_order_serial` ON `orders`(`order_serial`)"},
    // The UNIQUE column constraints' own indexes.
    {"index/sqlite_autoindex_app_configs_1", ""},
    {"index/sqlite_autoindex_orders_1", ""},
    {"index/sqlite_autoindex_origin_dishes_1", ""},
    {"index/sqlite_autoindex_platform_dishes_1", ""},
};

TEST(StoreSchema, FreshFileGetsExactlyTheSixTablesIndexesAndForeignKeys) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  auto store = Store::Open(file);
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_TRUE(std::filesystem::exists(file));
  // The whole schema must match exactly, so any extra or missing table, index or constraint fails
  // this check.
  EXPECT_EQ(Master(file), kFreshSchema);

  // Tables in migration order: a table that another one points to comes first.
  EXPECT_EQ(Strings(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            (std::vector<std::string>{"origin_dishes", "platform_dishes", "app_configs", "linked_devices",
                                      "devices", "orders"}));
  // Types are lowercased before comparing, and only id is the primary key, with pk 1.
  EXPECT_EQ(Strings(file, "SELECT name, lower(type), pk FROM pragma_table_info('devices')"),
            (std::vector<std::string>{"id|integer|1", "status|integer|0", "raw_id|text|0", "name|text|0",
                                      "linked_id|integer|0", "created_at|datetime|0", "updated_at|datetime|0"}));
  // Each foreign key maps the referring column to the id of the table it points to.
  EXPECT_EQ(Strings(file, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('platform_dishes')"),
            (std::vector<std::string>{"origin_dishes|origin_id|id"}));
  EXPECT_EQ(Strings(file, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('devices')"),
            (std::vector<std::string>{"linked_devices|linked_id|id"}));
  // devices has only its two plain indexes, with unique 0, because raw_id there is not UNIQUE.
  EXPECT_EQ(Strings(file, "SELECT name, \"unique\" FROM pragma_index_list('devices') ORDER BY name"),
            (std::vector<std::string>{"idx_devices_id|0", "idx_devices_raw_id|0"}));
  // orders has its plain serial index plus the automatic one, with unique 1, that comes from the
  // UNIQUE constraint.
  EXPECT_EQ(Strings(file, "SELECT name, \"unique\" FROM pragma_index_list('orders') ORDER BY name"),
            (std::vector<std::string>{"idx_orders_order_serial|0", "sqlite_autoindex_orders_1|1"}));
}

TEST(StoreSchema, SecondStartChangesNothing) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  ASSERT_TRUE(Store::Open(file));
  // A row is added between the two opens, so the test can also check that data survives the second
  // start.
  Script(file, "INSERT INTO orders (order_serial, order_data, push_status, push_log) VALUES ('A1', '{}', 2, 'ok')");
  auto before = Master(file);
  // SQLite raises schema_version on every schema change. An equal value after the second open
  // shows that no DDL ran at all, not even a drop and recreate of the same definition.
  auto schema_version = Strings(file, "PRAGMA schema_version");
  ASSERT_TRUE(Store::Open(file));
  EXPECT_EQ(Master(file), before);
  EXPECT_EQ(Strings(file, "PRAGMA schema_version"), schema_version);
  EXPECT_EQ(Strings(file, "SELECT order_serial, push_status, push_log FROM orders"),
            (std::vector<std::string>{"A1|2|ok"}));
}

TEST(StoreSchema, MissingColumnIsAddedAndRowsKept) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  // This devices table lacks linked_id and its foreign key. The rows set no times, so those
  // columns stay NULL.
  Script(file,
      "CREATE TABLE `devices` (`id` integer,`status` integer,`raw_id` text,`name` text,"
      "`created_at` datetime,`updated_at` datetime,PRIMARY KEY (`id`));"
      "INSERT INTO devices (id, status, raw_id, name) VALUES (4, 0, '88', '一号桌'), (9, 1, '89', '二号桌');");
  ASSERT_TRUE(Store::Open(file));
  // The missing foreign key made it a rebuild, so the columns stand in record order.
  EXPECT_EQ(Master(file).at("table/devices"), kFreshSchema.at("table/devices"));
  // Rows keep their ids and values, and the new column is NULL for each of them.
  EXPECT_EQ(Strings(file, "SELECT id, status, raw_id, name, IFNULL(linked_id, 'null') FROM devices ORDER BY id"),
            (std::vector<std::string>{"4|0|88|一号桌|null", "9|1|89|二号桌|null"}));
  // The indexes came with it.
  EXPECT_EQ(Strings(file, "SELECT \"table\", \"from\" FROM pragma_foreign_key_list('devices')"),
            (std::vector<std::string>{"linked_devices|linked_id"}));
  // Both indexes exist on the rebuilt table.
  EXPECT_EQ(Strings(file, "SELECT name FROM pragma_index_list('devices') ORDER BY name"),
            (std::vector<std::string>{"idx_devices_id", "idx_devices_raw_id"}));
  // And a further start leaves it alone.
  auto before = Master(file);
  ASSERT_TRUE(Store::Open(file));
  // A further open must leave the migrated schema exactly as it is.
  EXPECT_EQ(Master(file), before);
}

TEST(StoreSchema, PlainMissingColumnIsAddedInPlace) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  // orders lacks push_status and push_log but already has every constraint it needs.
  Script(file,
      "CREATE TABLE `orders` (`id` integer,`order_serial` text UNIQUE,`order_data` text,PRIMARY KEY (`id`));"
      "INSERT INTO orders (order_serial, order_data) VALUES ('S1', '{\"a\":1}');");
  ASSERT_TRUE(Store::Open(file));
  // The two new columns are appended after the existing ones with their declared types.
  EXPECT_EQ(Strings(file, "SELECT name, lower(type) FROM pragma_table_info('orders')"),
            (std::vector<std::string>{"id|integer", "order_serial|text", "order_data|text", "push_status|integer",
                                      "push_log|text"}));
  // The old row keeps its automatic id 1 and its data, and push_status is NULL.
  EXPECT_EQ(Strings(file, "SELECT id, order_serial, order_data, IFNULL(push_status, 'null') FROM orders"),
            (std::vector<std::string>{"1|S1|{\"a\":1}|null"}));
}

TEST(StoreSchema, ColumnWithAnotherTypeIsConvertedRowsAndExtraColumnsKept) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  // raw_id and stock are text here instead of integer. There is also an extra note column with NOT
  // NULL DEFAULT 'x' and an extra index idx_local_note that the fresh schema does not have.
  Script(file,
      "CREATE TABLE `platform_dishes` (`id` integer,`raw_id` text UNIQUE,`name` text,`stock` text,"
      "`origin_id` integer,`created_at` datetime,`updated_at` datetime,`note` varchar(20) NOT NULL DEFAULT 'x',"
      "PRIMARY KEY (`id`),CONSTRAINT `fk_platform_dishes_origin` FOREIGN KEY (`origin_id`) "
      "REFERENCES `origin_dishes`(`id`));"
      "CREATE INDEX `idx_platform_dishes_raw_id` ON `platform_dishes`(`raw_id`);"
      "CREATE INDEX `idx_local_note` ON `platform_dishes`(`note`);"
      "INSERT INTO platform_dishes (id, raw_id, name, stock, origin_id, created_at, note) "
      "VALUES (3, '1001', '宫保鸡丁', '12', 7, '2026-12-15 17:26:31.5+08:00', 'hot'),"
      "       (8, '1002', '麻婆豆腐', '-1', 0, NULL, 'x');");
  ASSERT_TRUE(Store::Open(file));

  // The two columns take the integer type, and note survives at the end with its own varchar(20)
  // type.
  EXPECT_EQ(Strings(file, "SELECT name, lower(type) FROM pragma_table_info('platform_dishes')"),
            (std::vector<std::string>{"id|integer", "raw_id|integer", "name|text", "stock|integer",
                                      "origin_id|integer", "created_at|datetime", "updated_at|datetime",
                                      "note|varchar(20)"}));
  // The text values '1001', '12' and '-1' become stored integers. created_at is copied
  // text-for-text, and the NULL stays NULL.
  EXPECT_EQ(Strings(file,
                    "SELECT id, typeof(raw_id), raw_id, name, typeof(stock), stock, origin_id, "
                    "IFNULL(created_at, 'null'), note FROM platform_dishes ORDER BY id"),
            (std::vector<std::string>{"3|integer|1001|宫保鸡丁|integer|12|7|2026-12-15 17:26:31.5+08:00|hot",
                                      "8|integer|1002|麻婆豆腐|integer|-1|0|null|x"}));
  // The extra idx_local_note is kept, and the missing idx_platform_dishes_id is added next to the
  // existing indexes.
  EXPECT_EQ(Strings(file, "SELECT name, \"unique\" FROM pragma_index_list('platform_dishes') ORDER BY name"),
            (std::vector<std::string>{"idx_local_note|0", "idx_platform_dishes_id|0", "idx_platform_dishes_raw_id|0",
                                      "sqlite_autoindex_platform_dishes_1|1"}));
  EXPECT_EQ(Strings(file, "SELECT \"table\", \"from\" FROM pragma_foreign_key_list('platform_dishes')"),
            (std::vector<std::string>{"origin_dishes|origin_id"}));
  // The kept column keeps its default.
  Script(file, "INSERT INTO platform_dishes (raw_id, name) VALUES (1003, 'n')");
  // An insert that leaves out note must still get 'x', so the rebuild copied the column's DEFAULT
  // and not just its name and type.
  EXPECT_EQ(Strings(file, "SELECT note FROM platform_dishes WHERE raw_id = 1003"), (std::vector<std::string>{"x"}));
  // No helper table whose name contains "old" is left behind after the rebuild.
  EXPECT_EQ(Strings(file, "SELECT name FROM sqlite_master WHERE name LIKE '%old%'"), std::vector<std::string>{});
}

TEST(StoreSchema, MissingIndexAndForeignKeyAreAdded) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  // Only the foreign key and the plain indexes are missing here. The column types already match
  // the fresh schema.
  Script(file,
      "CREATE TABLE `platform_dishes` (`id` integer,`raw_id` integer UNIQUE,`name` text,`stock` integer,"
      "`origin_id` integer,`created_at` datetime,`updated_at` datetime,PRIMARY KEY (`id`));"
      "INSERT INTO platform_dishes (raw_id, name, stock, origin_id) VALUES (5, 'a', 1, 2);");
  ASSERT_TRUE(Store::Open(file));
  // Adding the foreign key rebuilds the table into exactly the fresh definition.
  EXPECT_EQ(Master(file).at("table/platform_dishes"), kFreshSchema.at("table/platform_dishes"));
  EXPECT_EQ(Master(file).at("index/idx_platform_dishes_raw_id"), kFreshSchema.at("index/idx_platform_dishes_raw_id"));
  // The row keeps its automatic id 1 and all of its values.
  EXPECT_EQ(Strings(file, "SELECT id, raw_id, name, stock, origin_id FROM platform_dishes"),
            (std::vector<std::string>{"1|5|a|1|2"}));
}

TEST(StoreSchema, RebuildOfAReferencedTableKeepsTheReferencesToIt) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  // The file starts in the fresh schema, so platform_dishes already has its foreign key to
  // origin_dishes.
  ASSERT_TRUE(Store::Open(file));
  // origin_dishes as an older version declared it: stock as text.
  Script(file,
         "DROP TABLE origin_dishes;"
         "CREATE TABLE `origin_dishes` (`id` integer,`raw_id` text UNIQUE,`name` text,`stock` text,"
         "`created_at` datetime,`updated_at` datetime,PRIMARY KEY (`id`));"
         "INSERT INTO origin_dishes (raw_id, name, stock) VALUES ('P-1', '酸菜鱼', '3');");
  ASSERT_TRUE(Store::Open(file));
  // The whole schema must equal the fresh one. That includes the CREATE text of platform_dishes,
  // whose foreign key must still name `origin_dishes` after that table's rebuild.
  EXPECT_EQ(Master(file), kFreshSchema);
  // The text '3' becomes the integer 3, and the row gets id 1.
  EXPECT_EQ(Strings(file, "SELECT id, raw_id, name, typeof(stock), stock FROM origin_dishes"),
            (std::vector<std::string>{"1|P-1|酸菜鱼|integer|3"}));
}

TEST(StoreSchema, TableWithoutIdGetsRowIdsForItsRows) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  // This linked_devices table has no id column and no backticks, and its rows have no ids.
  Script(file,
         "CREATE TABLE linked_devices (raw_id text, name text);"
         "INSERT INTO linked_devices VALUES ('T1', '大厅1'), ('T2', '包间2');");
  ASSERT_TRUE(Store::Open(file));
  EXPECT_EQ(Master(file), kFreshSchema);
  // The rows get ids 1 and 2 in the order they were stored.
  EXPECT_EQ(Strings(file, "SELECT id, raw_id, name FROM linked_devices ORDER BY id"),
            (std::vector<std::string>{"1|T1|大厅1", "2|T2|包间2"}));
}

TEST(StoreSchema, FailingMigrationStatementIsLoggedAndStartGoesOn) {
  TempDir dir;
  auto file = dir.path() / "database.db";
  // Two rows with the same order number: the rebuild that adds the UNIQUE column constraint
  // cannot copy them, so that table stays as it was and the service still starts.
  Script(file,
      "CREATE TABLE `orders` (`id` integer,`order_serial` varchar(64),`order_data` text,`push_status` integer,"
      "`push_log` text,PRIMARY KEY (`id`));"
      "INSERT INTO orders (order_serial) VALUES ('dup'), ('dup');");
  ::testing::internal::CaptureStdout();
  // Stdout is captured so the logged migration error can be checked.
  auto store = Store::Open(file);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Open still succeeds even though one migration statement failed.
  ASSERT_TRUE(store) << store.error().text();
  // The log must carry SQLite's own error message and a source location in models/schema.cpp.
  EXPECT_NE(out.find("UNIQUE constraint failed: orders.order_serial"), std::string::npos) << out;
  EXPECT_NE(out.find("models/schema.cpp:"), std::string::npos) << out;
  // orders stays as it was, with order_serial still varchar(64), and both duplicate rows are kept.
  EXPECT_EQ(Strings(file, "SELECT type FROM pragma_table_info('orders') WHERE name = 'order_serial'"),
            (std::vector<std::string>{"varchar(64)"}));
  EXPECT_EQ(Strings(file, "SELECT count(*) FROM orders"), (std::vector<std::string>{"2"}));
  // No helper table whose name contains "old" is left behind after the failed rebuild.
  EXPECT_EQ(Strings(file, "SELECT name FROM sqlite_master WHERE name LIKE '%old%'"), std::vector<std::string>{});
  // The store is usable.
  EXPECT_TRUE((*store)->Exec("INSERT INTO orders (order_serial) VALUES ('new')"));
}

TEST(StoreSchema, FileThatCannotBeCreatedFailsWithTheCause) {
  TempDir dir;
  auto blocker = dir.path() / "not-a-folder";
  // Running an empty script still creates an empty file, which is then renamed to take the place
  // where a folder should be.
  Script(dir.path() / "x.db", "");  // some file to stand where a folder is expected
  std::filesystem::rename(dir.path() / "x.db", blocker);
  ::testing::internal::CaptureStdout();
  // The database would go below a regular file, so it cannot be created.
  auto store = Store::Open(blocker / "database.db");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(store);
  EXPECT_FALSE(store.error().text().empty());
  // The printed line must contain exactly the same cause that the returned error holds, followed
  // by a newline.
  EXPECT_EQ(out, "failed to initialize database, got error " + store.error().text() + "\n");
}

}  // namespace
}  // namespace pelora::models
