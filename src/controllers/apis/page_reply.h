// The paged lists of the Admin API: one count and one page read of a table, answered with
// successRow, or with fail and the store's text when either read fails.
//
// Rows come in ascending id order; the page is cut by the PageWindow of the request's PageOption
// (a limit of 0 or below means none, an offset of 0 or below means none). The count and the page
// are two separate reads, not one snapshot. Thread-safe: no shared state beyond the store.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "controllers/apis/reply.h"
#include "models/store.h"
#include "routers/http_context.h"

namespace pelora::controllers {

// `table` is counted; `select_sql` (a fixed text ending in its ORDER BY, without LIMIT) reads the
// rows, and `to_json` turns one result row into its record's JSON form.
void ReplyTablePage(server::Context& context, models::Store& store, std::string_view table,
                    const std::string& select_sql, const std::function<OrderedJson(const models::Row&)>& to_json);

}  // namespace pelora::controllers
