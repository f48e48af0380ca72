// Handlers of the platform catalogue mirror: syncing posted dish and device lists into the store,
// binding them to POS rows, and paged lists.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/timestamp.h"
#include "controllers/apis/api_controller.h"
#include "controllers/apis/mirror_sync.h"
#include "controllers/apis/page_reply.h"
#include "gateway/platform_records.h"
#include "models/records.h"

namespace pelora::controllers {
namespace {

using gateway::DeviceInfo;
using gateway::DishItem;
using models::Connection;
using models::Row;

constexpr std::string_view kDishesListEmpty = "菜单数据不得为空。";
constexpr std::string_view kDevicesListEmpty = "设备数据不得为空。";
constexpr std::string_view kBadParameter = "参数异常。";
constexpr std::string_view kBindFailedPrefix = "绑定失败,";

// A device's display name: its remark, or "桌号 " and its table number.
std::string DeviceName(const DeviceInfo& item) {
  if (!item.remark.empty()) return item.remark;
  return "桌号 " + std::to_string(item.table_number);
}

const MirrorMember<DishItem> kPlatformDishesMirror{
    kDishesListEmpty,
    models::kPlatformDishesTable,
    [](const DishItem& item) { return models::Value(item.id); },
    [](Connection& connection, const DishItem& item) {
      models::PlatformDishes row;
      row.raw_id = static_cast<uint64_t>(item.id);
      row.name = item.name;
      row.stock = item.stock;
      return models::Insert(connection, row);
    },
    [](const DishItem& item) {
      return std::vector<MirrorColumn>{{"name", item.name}, {"stock", item.stock}};
    },
};

const MirrorMember<DeviceInfo> kDevicesMirror{
    kDevicesListEmpty,
    models::kDevicesTable,
    [](const DeviceInfo& item) { return models::Value(std::to_string(item.id)); },
    [](Connection& connection, const DeviceInfo& item) {
      models::Devices row;
      row.raw_id = std::to_string(item.id);
      row.name = DeviceName(item);
      return models::Insert(connection, row);
    },
    [](const DeviceInfo& item) { return std::vector<MirrorColumn>{{"name", DeviceName(item)}}; },
};

// The two integer form keys of a binding; nothing when either is not a whole number.
std::optional<std::pair<int64_t, int64_t>> ReadBindingIds(const server::Context& c) {
  auto id = ParseWholeInt(c.PostForm("id"));
  auto origin_id = ParseWholeInt(c.PostForm("origin_id"));
  if (!id || !origin_id) return std::nullopt;
  return std::make_pair(*id, *origin_id);
}

std::string PlatformDishSelect() {
  return fmt::format("SELECT {}, {} FROM platform_dishes p LEFT JOIN origin_dishes o ON o.id = p.origin_id",
                     models::Qualified(models::kPlatformDishesColumns, "p"),
                     models::Qualified(models::kOriginDishesColumns, "o"));
}

std::string DeviceSelect() {
  return fmt::format("SELECT {}, {} FROM devices d LEFT JOIN linked_devices l ON l.id = d.linked_id",
                     models::Qualified(models::kDevicesColumns, "d"),
                     models::Qualified(models::kLinkedDevicesColumns, "l"));
}

models::PlatformDishes PlatformDishWithOrigin(const Row& row) {
  models::PlatformDishes dish = models::PlatformDishesFromRow(row);
  dish.origin = models::OptionalOriginDishesFromRow(row, models::kPlatformDishesColumnCount);
  return dish;
}

models::Devices DeviceWithLinked(const Row& row) {
  models::Devices device = models::DevicesFromRow(row);
  device.linked_devices = models::OptionalLinkedDevicesFromRow(row, models::kDevicesColumnCount);
  return device;
}

// The member table of a binding.
struct BindMember {
  std::string_view platform_table;
  std::string_view pos_table;
  std::string_view binding_column;
  std::string_view no_platform_row;
  std::string_view no_pos_row;
  // Re-reads the platform row with its related record, as JSON.
  std::function<ErrorOr<OrderedJson>(models::Store&, int64_t)> read_bound;
};

// Whether the row of `table` with this id exists and carries an outside id: a raw_id that is not
// the empty text, or, in platform_dishes whose raw_id is a number, not 0. An id of 0 or below
// names no row.
ErrorOr<bool> RowHasRawId(models::Store& store, std::string_view table, int64_t id) {
  if (id <= 0) return false;
  bool numeric = table == models::kPlatformDishesTable;
  bool usable = false;
  TRY(store.Query(fmt::format("SELECT `raw_id` FROM `{}` WHERE `id` = ? LIMIT 1", table), {id},
                  [&](const Row& row) { usable = numeric ? row.Int(0) != 0 : !row.Text(0).empty(); }));
  return usable;
}

void RunBinding(server::Context& c, models::Store& store, const BindMember& member) {
  auto ids = ReadBindingIds(c);
  if (!ids) return ApiController::fail(c, kBadParameter);
  auto [id, origin_id] = *ids;

  // A read that fails (the store busy past its time-out) says so rather than "no such row".
  auto platform_ok = RowHasRawId(store, member.platform_table, id);
  if (!platform_ok) return ApiController::fail(c, platform_ok.error().text());
  if (!*platform_ok) return ApiController::fail(c, member.no_platform_row);
  auto pos_ok = RowHasRawId(store, member.pos_table, origin_id);
  if (!pos_ok) return ApiController::fail(c, pos_ok.error().text());
  if (!*pos_ok) return ApiController::fail(c, member.no_pos_row);

  // Only the binding column and updated_at: a concurrent sync's columns stay as it wrote them.
  auto written = store.Exec(fmt::format("UPDATE `{}` SET `{}` = ?, `updated_at` = ? WHERE `id` = ?",
                                        member.platform_table, member.binding_column),
                            {origin_id, NowStoredText(), id});
  if (!written) return ApiController::fail(c, std::string(kBindFailedPrefix) + written.error().text());

  auto bound = member.read_bound(store, id);
  if (!bound) return ApiController::fail(c, bound.error().text());
  ApiController::success(c, std::move(*bound));
}

const BindMember kDishBinding{
    models::kPlatformDishesTable,
    models::kOriginDishesTable,
    "origin_id",
    "菜品不存在。",
    "绑定菜品不存在。",
    [](models::Store& store, int64_t id) -> ErrorOr<OrderedJson> {
      OrderedJson json;
      TRY(store.QueryFirst(PlatformDishSelect() + " WHERE p.id = ?", {id},
                           [&](const Row& row) { json = PlatformDishWithOrigin(row); }));
      return json;
    },
};

const BindMember kDeviceBinding{
    models::kDevicesTable,
    models::kLinkedDevicesTable,
    "linked_id",
    "设备不存在。",
    "绑定桌台不存在。",
    [](models::Store& store, int64_t id) -> ErrorOr<OrderedJson> {
      OrderedJson json;
      TRY(store.QueryFirst(DeviceSelect() + " WHERE d.id = ?", {id},
                           [&](const Row& row) { json = DeviceWithLinked(row); }));
      return json;
    },
};

}  // namespace

void ApiController::AppSyncPlDishesList(server::Context& c) { RunMirrorSync(c, *app_.store, kPlatformDishesMirror); }

void ApiController::AppSyncPlDevicesList(server::Context& c) { RunMirrorSync(c, *app_.store, kDevicesMirror); }

void ApiController::AppBindPlDishes(server::Context& c) { RunBinding(c, *app_.store, kDishBinding); }

void ApiController::AppBindPlDevices(server::Context& c) { RunBinding(c, *app_.store, kDeviceBinding); }

void ApiController::AppGetPlDishesList(server::Context& c) {
  ReplyTablePage(c, *app_.store, models::kPlatformDishesTable, PlatformDishSelect() + " ORDER BY p.id",
                 [](const Row& row) { return OrderedJson(PlatformDishWithOrigin(row)); });
}

void ApiController::AppGetPlDevicesList(server::Context& c) {
  ReplyTablePage(c, *app_.store, models::kDevicesTable, DeviceSelect() + " ORDER BY d.id",
                 [](const Row& row) { return OrderedJson(DeviceWithLinked(row)); });
}

}  // namespace pelora::controllers
