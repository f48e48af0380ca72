// Handlers that pass requests through to the platform and to the current POS driver.
#include "controllers/apis/api_controller.h"

namespace pelora::controllers {

void ApiController::PlGetMerchantInfo(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::PlGetDishesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::PlGetDevicesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::PlGetSeatsList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::DrGetAppsList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::DrGetAppsConfig(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::DrTestAppsConfig(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::DrUseApps(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::DrGetDishesList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::DrGetDevicesList(server::Context& c) { fail(c, kNotAvailableYet); }

}  // namespace pelora::controllers
