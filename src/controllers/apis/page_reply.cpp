/*
 * Answers a paged list. It counts the whole table, then reads one window of rows with LIMIT and
 * OFFSET bound as parameters, and replies with both. A failed count stops before the page is read.
 */
#include "controllers/apis/page_reply.h"

#include <cstdint>

#include <fmt/format.h>

#include "controllers/apis/page_option.h"

namespace pelora::controllers {

void ReplyTablePage(server::Context& context, models::Store& store, std::string_view table,
                    const std::string& select_sql, const std::function<OrderedJson(const models::Row&)>& to_json) {
  PageWindow window = ToPageWindow(GetPageOption(context));

  int64_t total = 0;
  auto counted = store.Query(fmt::format("SELECT COUNT(*) FROM `{}`", table), {},
                             [&](const models::Row& row) { total = row.Int(0); });
  if (!counted) return ReplyFail(context, counted.error().text());

  OrderedJson rows = OrderedJson::array();
  // A missing or zero pageSize gives LIMIT 10; a negative one binds -1, which returns the whole
  // table.
  auto read = store.Query(select_sql + " LIMIT ? OFFSET ?", {window.SqlLimit(), window.SqlOffset()},
                          [&](const models::Row& row) { rows.push_back(to_json(row)); });
  if (!read) return ReplyFail(context, read.error().text());

  ReplySuccessRow(context, std::move(rows), total);
}

}  // namespace pelora::controllers
