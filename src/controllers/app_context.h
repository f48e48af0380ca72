// What request handlers share for the life of the process: the store and the current-driver slot.
// Both are thread-safe themselves; the struct is filled once at start and then only read.
#pragma once

#include <memory>

#include "drives/apps/current_driver.h"
#include "models/store.h"

namespace pelora {

struct AppContext {
  std::shared_ptr<models::Store> store;
  std::shared_ptr<drives::CurrentDriver> current_driver = std::make_shared<drives::CurrentDriver>();
};

}  // namespace pelora
