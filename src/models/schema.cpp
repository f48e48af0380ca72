/*
 * Builds CREATE TABLE and CREATE INDEX text from the static table list and brings an open SQLite
 * file to that shape. Migrate walks Tables() in order and calls MigrateTable for each table.
 * MigrateTable creates a missing table outright. For an existing one it compares the file's
 * table_info and foreign-key list with the definition, then either adds columns in place or calls
 * Rebuild to recreate the table with its rows. Identifiers in all generated SQL pass through
 * Quote, and column names compare case-insensitively.
 */
#include "models/schema.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace pelora::models {
namespace {

// A column as the file declares it (PRAGMA table_info).
struct ExistingColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  // The default as SQL text, taken verbatim from dflt_value so TableSql can paste it after
  // DEFAULT; an empty optional means the column has no default.
  std::optional<std::string> default_value;
};

// Different lengths are unequal at once; otherwise each byte is lowercased through unsigned char,
// so "INTEGER" equals "integer".
bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Wraps the name in backticks and doubles any backtick inside it, so a`b becomes `a``b` and the
// name cannot close the quote early.
std::string Quote(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  return out + "`";
}

// Serves both CREATE TABLE and ALTER TABLE ... ADD, so it carries only the name, the type as
// written and UNIQUE.
std::string ColumnSql(const ColumnDef& column) {
  std::string out = Quote(column.name) + " " + std::string(column.type);
  if (column.unique) out += " UNIQUE";
  return out;
}

// Lists the defined columns, then the kept ones, each followed by a comma; the PRIMARY KEY clause
// always comes next, so no comma is left dangling. table.columns must be non-empty because front()
// names the key. Kept columns reuse their declared type, NOT NULL and default text.
std::string TableSql(std::string_view name, const TableDef& table, const std::vector<ExistingColumn>& extra) {
  std::string sql = "CREATE TABLE " + Quote(name) + " (";
  for (const auto& column : table.columns) sql += ColumnSql(column) + ",";
  for (const auto& column : extra) {
    sql += Quote(column.name);
    if (!column.type.empty()) sql += " " + column.type;
    if (column.not_null) sql += " NOT NULL";
    if (column.default_value) sql += " DEFAULT " + *column.default_value;
    sql += ",";
  }
  sql += "PRIMARY KEY (" + Quote(table.columns.front().name) + ")";
  // The foreign key becomes a named table constraint; connections run with foreign_keys OFF, so it
  // is recorded but not enforced.
  if (table.foreign_key) {
    const auto& fk = *table.foreign_key;
    sql += ",CONSTRAINT " + Quote(fk.name) + " FOREIGN KEY (" + Quote(fk.column) + ") REFERENCES " +
           Quote(fk.ref_table) + "(" + Quote(fk.ref_column) + ")";
  }
  return sql + ")";
}

// No row callback is given, so Query only counts matches; any row means the table exists.
ErrorOr<bool> TableExists(Connection& connection, std::string_view table) {
  int64_t rows = TRY(connection.Query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                      {std::string(table)}, nullptr));
  return rows > 0;
}

// The lookup is by index name alone, whatever table the index belongs to.
ErrorOr<bool> IndexExists(Connection& connection, std::string_view index) {
  int64_t rows = TRY(connection.Query("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?",
                                      {std::string(index)}, nullptr));
  return rows > 0;
}

ErrorOr<std::vector<ExistingColumn>> ReadColumns(Connection& connection, std::string_view table) {
  std::vector<ExistingColumn> columns;
  TRY(connection.Query("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?)",
                       {std::string(table)}, [&](const Row& row) {
                         ExistingColumn column{row.Text(0), row.Text(1), row.Int(2) != 0, std::nullopt};
                         if (!row.IsNull(3)) column.default_value = row.Text(3);
                         columns.push_back(std::move(column));
                       }));
  return columns;
}

// Matches on the referenced table and the local column only, case-folded. A key with another
// constraint name but the same pair counts as present.
ErrorOr<bool> ForeignKeyExists(Connection& connection, std::string_view table, const ForeignKeyDef& fk) {
  bool found = false;
  TRY(connection.Query("SELECT \"table\", \"from\" FROM pragma_foreign_key_list(?)", {std::string(table)},
                       [&](const Row& row) {
                         if (EqualsFolded(row.Text(0), fk.ref_table) && EqualsFolded(row.Text(1), fk.column)) {
                           found = true;
                         }
                       }));
  return found;
}

// Returns a pointer into `columns`, valid while that vector lives; the first case-folded match
// wins.
const ExistingColumn* FindColumn(const std::vector<ExistingColumn>& columns, std::string_view name) {
  for (const auto& column : columns) {
    if (EqualsFolded(column.name, name)) return &column;
  }
  return nullptr;
}

// Rebuilds the table in the shape of `table`, keeping every row and every column no record names.
Status Rebuild(Connection& connection, const TableDef& table, const std::vector<ExistingColumn>& existing) {
  // Extra columns are those the file has but no ColumnDef names; they are appended to the new
  // table so their data survives.
  std::vector<ExistingColumn> extra;
  for (const auto& column : existing) {
    bool named = std::any_of(table.columns.begin(), table.columns.end(),
                             [&](const ColumnDef& def) { return EqualsFolded(def.name, column.name); });
    if (!named) extra.push_back(column);
  }
  std::vector<std::string> index_sql;
  // Index texts are read before the rename because dropping the old table removes its indexes.
  // Rows with NULL sql are SQLite's automatic indexes for UNIQUE and PRIMARY KEY, which the new
  // CREATE TABLE makes again by itself.
  TRY(connection.Query("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
                       {std::string(table.name)}, [&](const Row& row) { index_sql.push_back(row.Text(0)); }));

  // The holding name is the table name plus "__old"; a leftover table of that name is dropped
  // first, inside the transaction.
  std::string old_name = std::string(table.name) + "__old";
  std::string copied;
  // Lists every existing column, e.g. `id`,`name`,`extra`. Each one exists in the new table,
  // either as a defined column or from `extra`. Columns new to the definition are filled with
  // NULL.
  for (const auto& column : existing) copied += (copied.empty() ? "" : ",") + Quote(column.name);

  // The old table moves aside so that the new one is created under its final name (its stored
  // CREATE text stays exactly ours). Legacy renaming keeps the other tables' REFERENCES clauses
  // pointing at the final name instead of following the table aside.
  TRY(connection.Exec("PRAGMA legacy_alter_table = ON"));
  // BEGIN IMMEDIATE takes the write lock up front, so the rename, create, copy and drop commit
  // together or not at all.
  TRY(connection.Exec("BEGIN IMMEDIATE"));
  auto steps = [&]() -> Status {
    TRY(connection.Exec("DROP TABLE IF EXISTS " + Quote(old_name)));
    TRY(connection.Exec("ALTER TABLE " + Quote(table.name) + " RENAME TO " + Quote(old_name)));
    TRY(connection.Exec(TableSql(table.name, table, extra)));
    TRY(connection.Exec("INSERT INTO " + Quote(table.name) + " (" + copied + ") SELECT " + copied + " FROM " +
                        Quote(old_name)));
    TRY(connection.Exec("DROP TABLE " + Quote(old_name)));
    for (const auto& sql : index_sql) TRY(connection.Exec(sql));
    TRY(connection.Exec("COMMIT"));
    return {};
  };
  Status done = steps();
  // A failed step rolls back, which restores the original table. The ROLLBACK result is ignored
  // because the step's error is what gets returned.
  if (!done) (void)connection.Exec("ROLLBACK");
  (void)connection.Exec("PRAGMA legacy_alter_table = OFF");
  return done;
}

// Creates a missing table or inspects an existing one; in both cases the indexes are checked
// afterwards.
Status MigrateTable(Connection& connection, const TableDef& table) {
  if (!TRY(TableExists(connection, table.name))) {
    TRY(connection.Exec(CreateTableSql(table)));
  } else {
    auto existing = TRY(ReadColumns(connection, table.name));
    // Example: origin_dishes lacking `stock` only gets ALTER TABLE ADD, but lacking `raw_id`
    // (UNIQUE) or declaring `stock` as text forces a rebuild.
    bool rebuild = false;
    std::vector<const ColumnDef*> to_add;
    for (const auto& column : table.columns) {
      const ExistingColumn* found = FindColumn(existing, column.name);
      // The primary-key column is recognised by address, that is, by its position as front(), not
      // by its name.
      if (found == nullptr) {
        // SQLite cannot add a UNIQUE or primary-key column in place.
        if (column.unique || &column == &table.columns.front()) rebuild = true;
        to_add.push_back(&column);
      } else if (!EqualsFolded(found->type, column.type)) {
        rebuild = true;
      }
    }
    if (table.foreign_key && !TRY(ForeignKeyExists(connection, table.name, *table.foreign_key))) {
      rebuild = true;
    }
    // A rebuild creates every defined column, so to_add is used only on the in-place path.
    if (rebuild) {
      TRY(Rebuild(connection, table, existing));
    } else {
      for (const ColumnDef* column : to_add) {
        TRY(connection.Exec("ALTER TABLE " + Quote(table.name) + " ADD " + ColumnSql(*column)));
      }
    }
  }
  // Indexes are checked by name only; an existing index of that name on another column is left as
  // it is.
  for (const auto& index : table.indexes) {
    if (!TRY(IndexExists(connection, index.name))) TRY(connection.Exec(CreateIndexSql(table, index)));
  }
  return {};
}

}  // namespace

// Built once on first call and kept for the process. Each entry is name, columns, indexes and an
// optional foreign key; a third column field of true marks UNIQUE. origin_dishes and
// linked_devices come before the tables that point at them.
const std::vector<TableDef>& Tables() {
  static const std::vector<TableDef> tables = {
      {"origin_dishes",
       {{"id", "integer"},
        {"raw_id", "text", true},
        {"name", "text"},
        {"stock", "integer"},
        {"created_at", "datetime"},
        {"updated_at", "datetime"}},
       {{"idx_origin_dishes_id", "id"}, {"idx_origin_dishes_raw_id", "raw_id"}},
       std::nullopt},
      {"platform_dishes",
       {{"id", "integer"},
        {"raw_id", "integer", true},
        {"name", "text"},
        {"stock", "integer"},
        {"origin_id", "integer"},
        {"created_at", "datetime"},
        {"updated_at", "datetime"}},
       {{"idx_platform_dishes_id", "id"}, {"idx_platform_dishes_raw_id", "raw_id"}},
       ForeignKeyDef{"fk_platform_dishes_origin", "origin_id", "origin_dishes", "id"}},
      {"app_configs",
       {{"id", "integer"}, {"name", "text", true}, {"data", "text"}},
       {{"idx_app_configs_name", "name"}},
       std::nullopt},
      {"linked_devices",
       {{"id", "integer"},
        {"status", "integer"},
        {"raw_id", "text"},
        {"name", "text"},
        {"created_at", "datetime"},
        {"updated_at", "datetime"}},
       {{"idx_linked_devices_id", "id"}, {"idx_linked_devices_raw_id", "raw_id"}},
       std::nullopt},
      {"devices",
       {{"id", "integer"},
        {"status", "integer"},
        {"raw_id", "text"},
        {"name", "text"},
        {"linked_id", "integer"},
        {"created_at", "datetime"},
        {"updated_at", "datetime"}},
       {{"idx_devices_id", "id"}, {"idx_devices_raw_id", "raw_id"}},
       ForeignKeyDef{"fk_devices_linked_devices", "linked_id", "linked_devices", "id"}},
      {"orders",
       {{"id", "integer"},
        {"order_serial", "text", true},
        {"order_data", "text"},
        {"push_status", "integer"},
        {"push_log", "text"}},
       {{"idx_orders_order_serial", "order_serial"}},
       std::nullopt},
  };
  return tables;
}

// Exact, case-sensitive linear search; the pointer stays valid for the process because the vector
// is static.
const TableDef* FindTable(std::string_view name) {
  for (const auto& table : Tables()) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

// A fresh table has no extra columns to carry over.
std::string CreateTableSql(const TableDef& table) { return TableSql(table.name, table, {}); }

std::string CreateIndexSql(const TableDef& table, const IndexDef& index) {
  return "CREATE INDEX " + Quote(index.name) + " ON " + Quote(table.name) + "(" + Quote(index.column) + ")";
}

// Stops at the first failing table; tables migrated before it stay migrated.
Status Migrate(Connection& connection) {
  for (const auto& table : Tables()) TRY(MigrateTable(connection, table));
  return {};
}

}  // namespace pelora::models
