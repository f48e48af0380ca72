// The mirror sync shared by the four catalogue mirrors (platform dishes and seats, POS dishes and
// tables): a posted JSON list is written into a mirror table by its `raw_id`, inserting what is new
// and updating what is already there, all in one store transaction.
//
// Reply payload: {"success": items inserted, "skip": items that matched a stored row, which was
// updated}; both in input order, in the incoming record's JSON form. An id that occurs twice in one
// list is inserted at its first occurrence and updated at its second (lookups run inside the
// transaction). Any store failure (lookup, insert, update or commit) rolls the whole request back
// and is answered with `fail` and the store's text: a concurrent reader sees none or all of a sync.
//
// An update writes only the member's update columns and `updated_at`, never the row's id, its
// `created_at` or its binding column, so a sync and a binding never overwrite each other. A zero
// number or an empty text in an update leaves the stored value.
//
// Thread-safe: no shared state beyond the store.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_codec.h"
#include "controllers/apis/reply.h"
#include "models/store.h"
#include "routers/http_context.h"

namespace pelora::controllers {

// One column an update writes. A null, zero or empty value leaves the stored one.
struct MirrorColumn {
  std::string_view column;  // a fixed column name, never request input
  models::Value value;
};

// How one posted record maps onto its mirror table.
template <class Item>
struct MirrorMember {
  std::string_view empty_list_message;  // the reply when `list` is empty or missing
  std::string_view table;               // the mirror table (a fixed name)
  std::function<models::Value(const Item&)> match_key;  // compared with `raw_id`
  std::function<Status(models::Connection&, const Item&)> insert;
  std::function<std::vector<MirrorColumn>(const Item&)> update_columns;
};

// Finds the row whose raw_id equals `key` (the lowest id when several match); when found writes
// `columns` and updated_at into it and yields false, otherwise runs `insert` and yields true.
ErrorOr<bool> MirrorUpsertOne(models::Connection& connection, std::string_view table, const models::Value& key,
                              const std::vector<MirrorColumn>& columns, const std::function<Status()>& insert);

// The JSON reader's message for a refused `list`, cut to at most kMaxReaderMessage bytes (at a
// character boundary, then "…"): the reader quotes the offending token, which a client can make
// megabytes long, and the text goes into the reply and the request log.
inline constexpr size_t kMaxReaderMessage = 300;
std::string ShortReaderMessage(std::string_view message);

// Reads the form key `list`, decodes it as a JSON list of Item and syncs it; writes the reply.
template <class Item>
void RunMirrorSync(server::Context& context, models::Store& store, const MirrorMember<Item>& member) {
  std::string text = context.PostForm("list");
  if (text.empty()) return ReplyFail(context, member.empty_list_message);
  auto items = json::Decode<std::vector<Item>>(text);
  if (!items) return ReplyFail(context, ShortReaderMessage(items.error().text()));

  OrderedJson inserted = OrderedJson::array();
  OrderedJson skipped = OrderedJson::array();
  Status written = store.Transaction([&](models::Connection& connection) -> Status {
    for (const Item& item : *items) {
      bool is_new = TRY(MirrorUpsertOne(connection, member.table, member.match_key(item), member.update_columns(item),
                                        [&]() { return member.insert(connection, item); }));
      (is_new ? inserted : skipped).push_back(json::Encode(item));
    }
    return {};
  });
  if (!written) return ReplyFail(context, written.error().text());

  OrderedJson payload = OrderedJson::object();
  payload["success"] = std::move(inserted);
  payload["skip"] = std::move(skipped);
  ReplySuccess(context, std::move(payload));
}

}  // namespace pelora::controllers
