/*
 * Provides the per-record upsert and the message cutting used by RunMirrorSync. MirrorUpsertOne
 * looks a record up by raw_id on the caller's connection, so it runs inside the sync's
 * transaction. It then either runs the supplied insert or builds an UPDATE from the non-empty
 * columns.
 */
#include "controllers/apis/mirror_sync.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/timestamp.h"

namespace pelora::controllers {
namespace {

// Null, the number 0 and the empty string count as empty, so a column holding one of them keeps
// its stored value.
bool IsEmptyValue(const models::Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return true;
  if (const auto* number = std::get_if<int64_t>(&value)) return *number == 0;
  return std::get<std::string>(value).empty();
}

}  // namespace

std::string ShortReaderMessage(std::string_view message) {
  if (message.size() <= kMaxReaderMessage) return std::string(message);
  size_t cut = kMaxReaderMessage;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(message.substr(0, cut)) + "…";
}

ErrorOr<bool> MirrorUpsertOne(models::Connection& connection, std::string_view table, const models::Value& key,
                              const std::vector<MirrorColumn>& columns, const std::function<Status()>& insert) {
  // Query rather than QueryFirst: a new item is the normal case, not a failed lookup to log.
  std::optional<int64_t> found;
  TRY(connection.Query(fmt::format("SELECT `id` FROM `{}` WHERE `raw_id` = ? ORDER BY `id` LIMIT 1", table), {key},
                       [&](const models::Row& row) { found = row.Int(0); }));
  if (!found) {
    TRY(insert());
    return true;
  }

  std::string assignments;
  models::Values args;
  args.reserve(columns.size() + 2);
  for (const MirrorColumn& column : columns) {
    if (IsEmptyValue(column.value)) continue;
    assignments += fmt::format("`{}` = ?, ", column.column);
    args.push_back(column.value);
  }
  // updated_at is always written, so the SET list is never empty even when every column is
  // skipped; the arguments follow the placeholders: column values, then the time stamp, then the
  // id.
  assignments += "`updated_at` = ?";
  args.emplace_back(std::in_place_type<std::string>, NowStoredText());
  args.emplace_back(std::in_place_type<int64_t>, *found);
  TRY(connection.Exec(fmt::format("UPDATE `{}` SET {} WHERE `id` = ?", table, assignments), args));
  return false;
}

}  // namespace pelora::controllers
