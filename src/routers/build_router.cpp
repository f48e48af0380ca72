/*
 * Builds the service's whole route table on one Router: one shared controller of each kind is
 * created, the four page routes are added directly, and the API routes go through three route
 * groups with a local macro that pairs each path with an ApiController member function. Each
 * handler is a lambda holding a shared_ptr to its controller, so the controllers live as long as
 * the router keeps the handlers.
 */
#include "routers/build_router.h"

#include <memory>

#include "controllers/apis/api_controller.h"
#include "controllers/page_controllers.h"

namespace pelora::server {

Router& BuildRouter(Router& router, AppContext& context) {
  using controllers::ApiController;
  // one value of each controller serves every request; the handlers share ownership of them
  auto index = std::make_shared<controllers::IndexController>(context);
  auto install = std::make_shared<controllers::InstallController>(context);
  auto manage = std::make_shared<controllers::ManageController>();
  auto api = std::make_shared<ApiController>(context);

  router.Add("GET", "/", "IndexController.Index", [index](Context& c) { index->Index(c); });
  router.Add("GET", "/install", "InstallController.Index", [install](Context& c) { install->Index(c); });
  router.Add("GET", "/manage", "ManageController.Index", [manage](Context& c) { manage->Index(c); });
  router.Add("GET", "/test", "InstallController.Test", [install](Context& c) { install->Test(c); });

  // Turns a pointer to an ApiController member into a router handler; each returned lambda keeps
  // its own copy of the shared_ptr and the member pointer, and calls that member on the one shared
  // controller.
  auto bind = [api](void (ApiController::*handler)(Context&)) {
    return [api, handler](Context& c) { ((*api).*handler)(c); };
  };
// Stringizes the method name into the route's label: PELORA_API(app, Get, "/get/pl/orders",
// AppGetPlOrdersList) becomes app.Get("/get/pl/orders", "ApiController.AppGetPlOrdersList",
// bind(&ApiController::AppGetPlOrdersList)).
#define PELORA_API(group, verb, path, name) group.verb(path, "ApiController." #name, bind(&ApiController::name))

  RouteGroup api_group(router, "/api");
  RouteGroup app = api_group.Group("/app");
  RouteGroup pl = api_group.Group("/pl");
  RouteGroup drive = api_group.Group("/drive");

  PELORA_API(app, Post, "/sync/pl/dishes", AppSyncPlDishesList);
  PELORA_API(app, Post, "/sync/pl/devices", AppSyncPlDevicesList);
  PELORA_API(app, Post, "/bind/pl/dishes", AppBindPlDishes);
  PELORA_API(app, Post, "/bind/pl/devices", AppBindPlDevices);
  PELORA_API(app, Get, "/get/pl/dishes", AppGetPlDishesList);
  PELORA_API(app, Get, "/get/pl/devices", AppGetPlDevicesList);
  PELORA_API(app, Get, "/get/pl/orders", AppGetPlOrdersList);
  PELORA_API(app, Post, "/sync/drive/dishes", AppSyncDrDishesList);
  PELORA_API(app, Post, "/sync/drive/devices", AppSyncDrDevicesList);
  PELORA_API(app, Get, "/get/drive/dishes", AppGetDrDishesList);
  PELORA_API(app, Get, "/get/drive/devices", AppGetDrDevicesList);
  PELORA_API(app, Post, "/push/orders/retry", AppRetryOrders);

  PELORA_API(pl, Get, "/merchant/info", PlGetMerchantInfo);
  PELORA_API(pl, Get, "/dishes/list", PlGetDishesList);
  PELORA_API(pl, Get, "/devices/list", PlGetDevicesList);
  PELORA_API(pl, Get, "/seats/list", PlGetSeatsList);

  PELORA_API(drive, Get, "/apps/list", DrGetAppsList);
  PELORA_API(drive, Get, "/apps/config", DrGetAppsConfig);
  PELORA_API(drive, Post, "/apps/config/test", DrTestAppsConfig);
  PELORA_API(drive, Post, "/apps/use", DrUseApps);
  PELORA_API(drive, Get, "/dishes/list", DrGetDishesList);
  PELORA_API(drive, Get, "/devices/list", DrGetDevicesList);
#undef PELORA_API
  // Returns the same router it was given, so the caller can go on to add the static tree to it.
  return router;
}

}  // namespace pelora::server
