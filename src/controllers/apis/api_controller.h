// The Admin API: one controller whose handlers serve the JSON routes under /api.
//
// Every handler writes exactly one reply through success, successRow or fail (controllers/apis/
// reply.h); all answer HTTP 200. GET handlers read the URL query (context.Query), POST handlers the
// form body only (context.PostForm); a repeated key's first value counts, a missing key reads "".
//
// The controller holds no request state: one instance serves every route, and handlers run
// concurrently. It only refers to the process-wide AppContext (store, current driver), which outlives
// it. The handlers' bodies live in four files by topic: platform_mirror_api.cpp, pos_mirror_api.cpp,
// orders_api.cpp and passthrough_api.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "controllers/app_context.h"
#include "controllers/apis/page_option.h"
#include "controllers/apis/params.h"
#include "controllers/apis/reply.h"
#include "routers/http_context.h"

namespace pelora::controllers {

class ApiController {
 public:
  explicit ApiController(AppContext& app) : app_(app) {}

  // Platform catalogue mirror.
  void AppSyncPlDishesList(server::Context& c);   // POST /api/app/sync/pl/dishes
  void AppSyncPlDevicesList(server::Context& c);  // POST /api/app/sync/pl/devices
  void AppBindPlDishes(server::Context& c);       // POST /api/app/bind/pl/dishes
  void AppBindPlDevices(server::Context& c);      // POST /api/app/bind/pl/devices
  void AppGetPlDishesList(server::Context& c);    // GET  /api/app/get/pl/dishes
  void AppGetPlDevicesList(server::Context& c);   // GET  /api/app/get/pl/devices

  // Orders.
  void AppGetPlOrdersList(server::Context& c);    // GET  /api/app/get/pl/orders
  void AppRetryOrders(server::Context& c);        // POST /api/app/push/orders/retry

  // POS catalogue mirror.
  void AppSyncDrDishesList(server::Context& c);   // POST /api/app/sync/drive/dishes
  void AppSyncDrDevicesList(server::Context& c);  // POST /api/app/sync/drive/devices
  void AppGetDrDishesList(server::Context& c);    // GET  /api/app/get/drive/dishes
  void AppGetDrDevicesList(server::Context& c);   // GET  /api/app/get/drive/devices

  // Platform and driver pass-through.
  void PlGetMerchantInfo(server::Context& c);     // GET  /api/pl/merchant/info
  void PlGetDishesList(server::Context& c);       // GET  /api/pl/dishes/list
  void PlGetDevicesList(server::Context& c);      // GET  /api/pl/devices/list
  void PlGetSeatsList(server::Context& c);        // GET  /api/pl/seats/list
  void DrGetAppsList(server::Context& c);         // GET  /api/drive/apps/list
  void DrGetAppsConfig(server::Context& c);       // GET  /api/drive/apps/config
  void DrTestAppsConfig(server::Context& c);      // POST /api/drive/apps/config/test
  void DrUseApps(server::Context& c);             // POST /api/drive/apps/use
  void DrGetDishesList(server::Context& c);       // GET  /api/drive/dishes/list
  void DrGetDevicesList(server::Context& c);      // GET  /api/drive/devices/list

  // The three reply forms (see reply.h).
  static void success(server::Context& c, OrderedJson data) { ReplySuccess(c, std::move(data)); }
  static void successRow(server::Context& c, OrderedJson rows, int64_t total) {
    ReplySuccessRow(c, std::move(rows), total);
  }
  static void fail(server::Context& c, std::string_view message) { ReplyFail(c, message); }

 private:
  AppContext& app_;
};

// What a handler answers until its topic is filled in.
inline constexpr std::string_view kNotAvailableYet = "this function is not available yet";

}  // namespace pelora::controllers
