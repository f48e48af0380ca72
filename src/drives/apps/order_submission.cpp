#include "drives/apps/order_submission.h"

#include <string>
#include <vector>

#include "base/json_codec.h"
#include "base/json_pick.h"
#include "base/log.h"

namespace {

// The seat of a stored order; only `id` is used.
struct OrderSeat {
  int64_t id = 0;
  int64_t table_number = 0;
  std::string remark;
};

// A stored order line.
struct OrderLine {
  int64_t id = 0;
  std::string name;
  int64_t count = 0;
};

}  // namespace

template <>
struct pelora::json::JsonSchema<OrderSeat> {
  static constexpr std::string_view kName = "OrderSeat";
  static constexpr auto kFields = std::make_tuple(Field("id", &OrderSeat::id),
                                                  Field("table_number", &OrderSeat::table_number),
                                                  Field("remark", &OrderSeat::remark));
};

template <>
struct pelora::json::JsonSchema<OrderLine> {
  static constexpr std::string_view kName = "OrderDish";
  static constexpr auto kFields = std::make_tuple(Field("id", &OrderLine::id), Field("name", &OrderLine::name),
                                                  Field("count", &OrderLine::count));
};

namespace pelora::drives {
namespace {

constexpr std::string_view kDeviceLinePrefix = "\n【处理订单设备信息】";
constexpr std::string_view kNotePrefix = "\n【Pelora】";
constexpr std::string_view kDefaultRemark = "该订单来自Pelora电子菜单。";
constexpr std::string_view kFailurePrefix = "\n订单推送失败";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// `pos` at an opening quote; returns the position after the closing one.
size_t SkipString(std::string_view text, size_t pos) {
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\') ++pos;
    else if (text[pos] == '"') return pos + 1;
  }
  return text.size();
}

size_t SkipValue(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos;
  if (text[pos] == '"') return SkipString(text, pos);
  if (text[pos] == '{' || text[pos] == '[') {
    int depth = 0;
    while (pos < text.size()) {
      char c = text[pos];
      if (c == '"') {
        pos = SkipString(text, pos);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return pos + 1;
      }
      ++pos;
    }
    return pos;
  }
  while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' && !IsSpace(text[pos])) ++pos;
  return pos;
}

// The text of the top-level member `key` of a JSON object, byte for byte as it stands in `text`
// (which must be valid JSON). Keys match as the decoder matches them: exactly, else without regard
// to case; the last match wins. An absent or null member gives the empty text.
std::string RawMember(std::string_view text, std::string_view key) {
  std::string_view exact, folded;
  size_t pos = SkipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '{') return "";
  pos = SkipSpace(text, pos + 1);
  while (pos < text.size() && text[pos] == '"') {
    size_t key_end = SkipString(text, pos);
    std::string name;
    try {
      name = json::Json::parse(text.substr(pos, key_end - pos)).get<std::string>();
    } catch (const json::Json::exception&) {
      return "";
    }
    pos = SkipSpace(text, key_end);
    if (pos >= text.size() || text[pos] != ':') return "";
    size_t value_begin = SkipSpace(text, pos + 1);
    size_t value_end = SkipValue(text, value_begin);
    std::string_view value = text.substr(value_begin, value_end - value_begin);
    if (name == key) exact = value;
    else if (json::KeyEqualsFolded(name, key)) folded = value;
    pos = SkipSpace(text, value_end);
    if (pos < text.size() && text[pos] == ',') pos = SkipSpace(text, pos + 1);
  }
  std::string_view chosen = exact.data() != nullptr ? exact : folded;
  if (chosen == "null") return "";
  return std::string(chosen);
}

struct BoundTable {
  std::string name;
  std::string raw_id;
};

// The mirrored device of a seat with its bound POS table.
ErrorOr<BoundTable> FindBoundTable(models::Store& store, int64_t seat_id) {
  bool bound = false;
  BoundTable table;
  TRY(store.QueryFirst(
      "SELECT l.id, l.name, l.raw_id FROM devices d LEFT JOIN linked_devices l ON l.id = d.linked_id "
      "WHERE d.raw_id = ? ORDER BY d.id LIMIT 1",
      {std::to_string(seat_id)}, [&](const models::Row& row) {
        bound = !row.IsNull(0);
        table.name = row.Text(1);
        table.raw_id = row.Text(2);
      }));
  if (!bound) return Fail(std::string(kDeviceNotBound));
  return table;
}

// The POS dish bound to a platform dish, or nothing when the dish is not mirrored, not bound, or
// bound to a POS dish without an id.
ErrorOr<std::optional<DishesData>> FindBoundDish(models::Store& store, const OrderLine& line) {
  std::optional<DishesData> dish;
  TRY(store.Query(
      "SELECT o.id, o.raw_id, o.name FROM platform_dishes p LEFT JOIN origin_dishes o ON o.id = p.origin_id "
      "WHERE p.raw_id = ? ORDER BY p.id LIMIT 1",
      {line.id}, [&](const models::Row& row) {
        if (row.IsNull(0) || row.Text(1).empty()) return;
        dish = DishesData{.id = row.Text(1), .name = row.Text(2), .count = line.count};
      }));
  return dish;
}

ErrorOr<std::string> ReadOrderData(models::Store& store, int64_t order_id) {
  std::string data;
  TRY(store.QueryFirst("SELECT order_data FROM orders WHERE id = ?", {order_id},
                       [&](const models::Row& row) { data = row.Text(0); }));
  return data;
}

// Appends to the push log and sets the status, in one transaction. The append happens in SQL so
// that a submission running beside this one never loses what the other wrote.
Status AppendOutcome(models::Store& store, int64_t order_id, const std::string& text, int64_t status) {
  return store.Transaction([&](models::Connection& connection) -> Status {
    int64_t changed = TRY(connection.Exec(
        "UPDATE orders SET push_log = COALESCE(push_log, '') || ?, push_status = ? WHERE id = ?",
        {text, status, order_id}));
    if (changed == 0) return NotFound();
    return {};
  });
}

// Everything up to the written outcome. `buffer` collects the line feed and the device line (and,
// when the POS refuses the order, the driver's log) for the push log.
Status SubmitBody(models::Store& store, const std::shared_ptr<DriverApp>& driver, int64_t order_id,
                  std::string& buffer) {
  std::string data = TRY(ReadOrderData(store, order_id));
  if (!driver) return Fail(std::string(kNoCurrentDriver));
  json::Json order = TRY(json::Parse(data));
  std::string remark = order.is_object() ? json::PickText(order, {"remark"}) : "";
  std::string seat_text = RawMember(data, "seat");
  OrderSeat seat = TRY(json::Decode<OrderSeat>(seat_text));

  BoundTable table = TRY(FindBoundTable(store, seat.id));
  buffer += std::string(kDeviceLinePrefix) + seat_text + " to " + table.name + " " + table.raw_id;

  std::vector<OrderLine> lines = TRY(json::Decode<std::vector<OrderLine>>(RawMember(data, "dishes")));
  std::vector<DishesData> sendable;
  int64_t missing = 0;
  for (const auto& line : lines) {
    std::optional<DishesData> dish;
    if (line.id != 0 && line.count >= 1) dish = TRY(FindBoundDish(store, line));
    if (dish) sendable.push_back(std::move(*dish));
    else ++missing;
  }

  std::string pushed;
  if (!sendable.empty()) {
    std::string note = missing > 0
                           ? std::string(kNotePrefix) + "缺失菜品 " + std::to_string(missing) + " 项（请核对订单）"
                           : std::string(kNotePrefix) + (remark.empty() ? std::string(kDefaultRemark) : remark);
    PushOutcome outcome = driver->PushOrder(table.raw_id, sendable, note);
    if (outcome.error) {
      buffer += outcome.log;  // kept in the failure record: it shows what the POS answered
      return Fail(*outcome.error);
    }
    pushed = outcome.log + note;
  }
  return AppendOutcome(store, order_id, pushed + buffer, kPushDone);
}

}  // namespace

Status SyncPushOrders(models::Store& store, const CurrentDriver& current) {
  std::vector<int64_t> waiting;
  TRY(store.Query("SELECT id FROM orders WHERE push_status = ? ORDER BY id ASC", {kPushStored},
                  [&](const models::Row& row) { waiting.push_back(row.Int(0)); }));
  if (waiting.empty()) return Fail(std::string(kNoOrdersWaiting));
  for (int64_t order_id : waiting) {
    LogLine("开始推送订单 " + std::to_string(order_id));
    auto claimed = store.Exec("UPDATE orders SET push_status = ? WHERE id = ? AND push_status = ?",
                              {kPushClaimed, order_id, kPushStored});
    if (!claimed || *claimed == 0) continue;  // another run took it, or the store refused
    SubmitOrder(store, current, order_id);
  }
  return {};
}

void SubmitOrder(models::Store& store, const CurrentDriver& current, int64_t order_id) {
  std::string buffer = "\n";
  Status body = SubmitBody(store, current.Get(), order_id, buffer);
  if (body) return;
  // The outcome written inside the body was discarded with its transaction; record the failure.
  (void)AppendOutcome(store, order_id, buffer + std::string(kFailurePrefix) + body.error().text(), kPushFailed);
}

}  // namespace pelora::drives
