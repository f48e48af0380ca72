// What request handlers share for the life of the process: the store, the current-driver slot and
// the platform gateway. All are thread-safe themselves; the struct is filled once at start and then
// only read.
#pragma once

#include <memory>

#include "drives/apps/current_driver.h"
#include "gateway/platform_gateway.h"
#include "models/store.h"

namespace pelora {

struct AppContext {
  std::shared_ptr<models::Store> store;
  std::shared_ptr<drives::CurrentDriver> current_driver = std::make_shared<drives::CurrentDriver>();
  // The one client of the e-menu platform; set at start-up (step 3) before the routes serve.
  std::shared_ptr<gateway::PlatformGateway> gateway;
};

}  // namespace pelora
