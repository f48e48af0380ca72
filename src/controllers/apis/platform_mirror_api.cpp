// Handlers of the platform catalogue mirror: syncing posted dish and device lists into the store, binding them to POS rows, and paged lists.
#include "controllers/apis/api_controller.h"

namespace pelora::controllers {

void ApiController::AppSyncPlDishesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppSyncPlDevicesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppBindPlDishes(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppBindPlDevices(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppGetPlDishesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppGetPlDevicesList(server::Context& c) { fail(c, kNotAvailableYet); }

}  // namespace pelora::controllers
