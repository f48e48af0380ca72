// Handlers of the POS catalogue mirror: syncing the POS's dishes and tables into the store, and
// whole-mirror lists.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "controllers/apis/api_controller.h"
#include "controllers/apis/mirror_sync.h"
#include "drives/driver_records.h"
#include "models/records.h"

namespace pelora::controllers {
namespace {

using drives::DishesData;
using drives::PointInfo;
using models::Connection;

// Every mirrored POS dish carries this stock, whatever the POS reports.
constexpr int64_t kPosDishStock = 100;

// The POS dish mirror for RunMirrorSync: the message for an empty list, the origin_dishes table,
// each item keyed by its id, new items inserted as rows, and the name and stock pairs as the
// columns supplied for an item.
const MirrorMember<DishesData> kOriginDishesMirror{
    "菜单数据不得为空。",
    models::kOriginDishesTable,
    [](const DishesData& item) { return models::Value(item.id); },
    [](Connection& connection, const DishesData& item) {
      models::OriginDishes row;
      row.raw_id = item.id;
      row.name = item.name;
      // Both the insert here and the column list below use kPosDishStock, so the stored stock is
      // 100 whatever the POS item reports.
      row.stock = kPosDishStock;
      return models::Insert(connection, row);
    },
    [](const DishesData& item) {
      return std::vector<MirrorColumn>{{"name", item.name}, {"stock", kPosDishStock}};
    },
};

// The POS table mirror into linked_devices; unlike the platform device mirror, the key and raw_id
// take item.id as it comes, and only the name column is supplied.
const MirrorMember<PointInfo> kLinkedDevicesMirror{
    "设备数据不得为空。",
    models::kLinkedDevicesTable,
    [](const PointInfo& item) { return models::Value(item.id); },
    [](Connection& connection, const PointInfo& item) {
      models::LinkedDevices row;
      row.raw_id = item.id;
      row.name = item.name;
      return models::Insert(connection, row);
    },
    [](const PointInfo& item) { return std::vector<MirrorColumn>{{"name", item.name}}; },
};

// Every row of a mirror table in id order, as a JSON list.
template <class Record>
void ReplyWholeTable(server::Context& c, models::Store& store, std::string_view table, std::string_view columns,
                     Record (*from_row)(const models::Row&, int)) {
  OrderedJson rows = OrderedJson::array();
  // Each row is handed to from_row from column 0, so `columns` must list the fields in the order
  // from_row reads them; the whole table is sent, with no paging.
  auto read = store.Query(fmt::format("SELECT {} FROM `{}` ORDER BY `id`", columns, table), {},
                          [&](const models::Row& row) { rows.push_back(from_row(row, 0)); });
  // On a failed read the rows gathered so far are dropped and only the store's error text is sent.
  if (!read) return ApiController::fail(c, read.error().text());
  ApiController::success(c, std::move(rows));
}

}  // namespace

void ApiController::AppSyncDrDishesList(server::Context& c) { RunMirrorSync(c, *app_.store, kOriginDishesMirror); }

void ApiController::AppSyncDrDevicesList(server::Context& c) { RunMirrorSync(c, *app_.store, kLinkedDevicesMirror); }

void ApiController::AppGetDrDishesList(server::Context& c) {
  ReplyWholeTable(c, *app_.store, models::kOriginDishesTable, models::kOriginDishesColumns,
                  models::OriginDishesFromRow);
}

void ApiController::AppGetDrDevicesList(server::Context& c) {
  ReplyWholeTable(c, *app_.store, models::kLinkedDevicesTable, models::kLinkedDevicesColumns,
                  models::LinkedDevicesFromRow);
}

}  // namespace pelora::controllers
