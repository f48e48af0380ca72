// The one process-wide current POS driver slot.
//
// Empty until a driver is restored at start or chosen through the Admin API; only ever replaced,
// never cleared. Thread-safe: Get and Replace are atomic with respect to each other, so a reader gets
// the old or the new driver whole and keeps it alive (shared ownership) for as long as it uses it.
#pragma once

#include <atomic>
#include <memory>

#include "drives/apps/driver_app.h"

namespace pelora::drives {

class CurrentDriver {
 public:
  std::shared_ptr<DriverApp> Get() const { return slot_.load(); }
  void Replace(std::shared_ptr<DriverApp> driver) { slot_.store(std::move(driver)); }
  bool IsSet() const { return slot_.load() != nullptr; }

 private:
  std::atomic<std::shared_ptr<DriverApp>> slot_;
};

}  // namespace pelora::drives
