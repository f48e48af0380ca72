// Handlers of the orders: the paged order list and pushing one order to the POS again.
#include <cstdint>

#include <fmt/format.h>

#include "controllers/apis/api_controller.h"
#include "controllers/apis/page_reply.h"
#include "drives/apps/order_submission.h"
#include "models/records.h"

namespace pelora::controllers {

void ApiController::AppGetPlOrdersList(server::Context& c) {
  ReplyTablePage(c, *app_.store, models::kOrdersTable,
                 fmt::format("SELECT {} FROM orders ORDER BY `id`", models::kOrdersColumns),
                 [](const models::Row& row) { return OrderedJson(models::OrdersFromRow(row)); });
}

void ApiController::AppRetryOrders(server::Context& c) {
  // Lenient: text that is not a number reads as 0, a number beyond 64 bits as the nearest limit
  // (which then names no order).
  int64_t id = ParseLenientInt(c.PostForm("id"));
  if (id == 0) return fail(c, "参数异常。");
  if (!app_.current_driver->IsSet()) return fail(c, drives::kNoCurrentDriver);

  models::Orders order;
  auto read = app_.store->QueryFirst(fmt::format("SELECT {} FROM orders WHERE `id` = ?", models::kOrdersColumns),
                                     {id}, [&](const models::Row& row) { order = models::OrdersFromRow(row); });
  if (!read) return fail(c, read.error().text());

  // Not claimed first and whatever its status: the merchant asked for this push. The outcome lands
  // in the order's row; the reply shows the row as it was before.
  drives::SubmitOrder(*app_.store, *app_.current_driver, id);
  success(c, OrderedJson(order));
}

}  // namespace pelora::controllers
