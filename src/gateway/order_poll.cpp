// The order poll: fetching the platform's orders and storing the new ones.
#include "drives/apps/order_submission.h"
#include "gateway/open_api.h"
#include "gateway/platform_gateway.h"

namespace pelora::gateway {
namespace {

OrderInfo KeptOrder(OrderInfoObj received) {
  OrderInfo order{.id = received.id,
                  .status = received.status,
                  .order_number = std::move(received.order_number),
                  .remark = std::move(received.remark),
                  .seat = std::move(received.seat),
                  .device = std::move(received.device),
                  .dishes = std::nullopt};
  if (!received.dishes.empty()) {
    std::vector<OrderDish> lines;
    lines.reserve(received.dishes.size());
    for (auto& line : received.dishes)
      lines.push_back(OrderDish{.id = line.id, .name = std::move(line.name), .count = line.pivot.count});
    order.dishes = std::move(lines);
  }
  return order;
}

// Inserts each order whose number is not stored yet. The lookup compares the number exactly, so an
// empty number matches only a stored empty one; a number seen twice in one list is stored once (the
// second lookup sees the first insert of the same transaction).
Status StoreNewOrders(models::Store& store, const std::vector<OrderInfo>& orders) {
  if (orders.empty()) return {};
  // The store's transaction takes the writer lock at BEGIN, so overlapping runs queue on the busy
  // time-out, and the lookup below sees what an earlier run committed: no order is stored twice and
  // no run fails on the unique order number.
  return store.Transaction([&](models::Connection& connection) -> Status {
    for (const auto& order : orders) {
      std::string data = OrderDataText(order);
      int64_t found = TRY(connection.Query("SELECT id FROM orders WHERE order_serial = ? LIMIT 1",
                                           {order.order_number}, [](const models::Row&) {}));
      if (found > 0) continue;
      TRY(connection.Exec(
          "INSERT INTO orders (order_serial, order_data, push_status, push_log) VALUES (?, ?, 0, '')",
          {order.order_number, data}));
    }
    return {};
  });
}

}  // namespace

std::string OrderDataText(const OrderInfo& order) { return json::EncodeText(order); }

ErrorOr<MaybeList<OrderInfo>> PlatformGateway::GetOrdersList() {
  json::Json reply = TRY(CheckOpenReply(client_.Get("/api/open/orders")));
  std::vector<OrderInfoObj> received = TRY(DecodeDataList<OrderInfoObj>(reply));
  if (received.empty()) return std::nullopt;
  std::vector<OrderInfo> orders;
  orders.reserve(received.size());
  for (auto& order : received) orders.push_back(KeptOrder(std::move(order)));
  return orders;
}

Status PlatformGateway::SyncOrdersData() {
  MaybeList<OrderInfo> orders = TRY(GetOrdersList());
  if (orders) TRY(StoreNewOrders(*store_, *orders));
  if (current_ && current_->IsSet()) (void)drives::SyncPushOrders(*store_, *current_);
  return {};
}

}  // namespace pelora::gateway
