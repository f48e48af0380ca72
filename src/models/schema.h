// The six tables as they stand in the file, and the migration that brings a file to them.
//
// Migration, per table in kTables order (a table that another one points to comes first):
//   - missing table: CREATE TABLE with the columns in order, PRIMARY KEY (`id`) and the foreign
//     key as table constraints, then one CREATE INDEX per index;
//   - existing table: missing columns added (ALTER TABLE ... ADD, rows kept); a column whose
//     declared type differs, a missing UNIQUE column or a missing foreign key makes the table be
//     rebuilt in one transaction (new table, rows copied, old dropped, new renamed, its other
//     indexes recreated), keeping the columns that no record names; missing indexes created.
// The first failing statement ends the migration (it is in the statement log). A file already
// in shape is left untouched: no statement that writes runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/store.h"

namespace pelora::models {

struct ColumnDef {
  std::string_view name;
  std::string_view type;  // "integer", "text" or "datetime"
  bool unique = false;
};

struct IndexDef {
  std::string_view name;
  std::string_view column;
};

struct ForeignKeyDef {
  std::string_view name;
  std::string_view column;
  std::string_view ref_table;
  std::string_view ref_column;
};

struct TableDef {
  std::string_view name;
  std::vector<ColumnDef> columns;  // in table order; the first is `id`, the primary key
  std::vector<IndexDef> indexes;
  std::optional<ForeignKeyDef> foreign_key;
};

// The six tables in migration order.
const std::vector<TableDef>& Tables();

// The table's definition, or nullptr.
const TableDef* FindTable(std::string_view name);

// "CREATE TABLE `t` (`id` integer,...,PRIMARY KEY (`id`),CONSTRAINT `fk` FOREIGN KEY ...)"
std::string CreateTableSql(const TableDef& table);

// "CREATE INDEX `idx` ON `t`(`column`)"
std::string CreateIndexSql(const TableDef& table, const IndexDef& index);

// Brings the file on `connection` to the six tables. Returns the first failure.
Status Migrate(Connection& connection);

}  // namespace pelora::models
