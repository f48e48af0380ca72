// Handlers of the POS catalogue mirror: syncing the POS's dishes and tables into the store, and whole-mirror lists.
#include "controllers/apis/api_controller.h"

namespace pelora::controllers {

void ApiController::AppSyncDrDishesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppSyncDrDevicesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppGetDrDishesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppGetDrDevicesList(server::Context& c) { fail(c, kNotAvailableYet); }

}  // namespace pelora::controllers
