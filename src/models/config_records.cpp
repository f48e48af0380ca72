/*
 * Reads and writes app_configs rows by name, and every write goes through the same upsert
 * statement.
 */
#include "models/config_records.h"

namespace pelora::models {
namespace {

constexpr const char* kUpsert =
    "INSERT INTO app_configs (name, data) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET data = excluded.data";

}  // namespace

ErrorOr<std::string> GetConfigData(Store& store, std::string_view name) {
  std::string data;
  // ORDER BY id LIMIT 1 picks the row with the lowest id when a name occurs more than once.
  auto found = store.QueryFirst("SELECT data FROM app_configs WHERE name = ? ORDER BY id LIMIT 1",
                                {std::string(name)}, [&](const Row& row) { data = row.Text(0); });
  // Only a not-found result becomes the empty text; other store errors pass through.
  if (!found && !found.error().is_not_found()) return std::unexpected(found.error());
  return data;
}

// One statement, so two writers of the same new name cannot both try to insert it.
Status SetConfigData(Store& store, std::string_view name, std::string_view data) {
  TRY(store.Exec(kUpsert, {std::string(name), std::string(data)}));
  return {};
}

Status SetConfigDataAll(Store& store, const std::vector<std::pair<std::string, std::string>>& records) {
  return store.Transaction([&](Connection& connection) -> Status {
    // The first failing upsert returns its error from the callback, which ends the loop before the
    // later records are written.
    for (const auto& [name, data] : records) TRY(connection.Exec(kUpsert, {name, data}));
    return {};
  });
}

}  // namespace pelora::models
