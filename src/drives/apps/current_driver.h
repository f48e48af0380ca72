// The one process-wide current POS driver slot.
//
// Empty until a driver is restored at start or chosen through the Admin API; only ever replaced,
// never cleared. Thread-safe: Get and Replace are atomic with respect to each other, so a reader gets
// the old or the new driver whole and keeps it alive (shared ownership) for as long as it uses it.
// A plain mutex guards the pointer (held only to copy it, never during a POS call); GCC 12's
// std::atomic<std::shared_ptr> is correct on x86 but trips ThreadSanitizer.
#pragma once

#include <memory>
#include <mutex>

#include "drives/apps/driver_app.h"

namespace pelora::drives {

class CurrentDriver {
 public:
  std::shared_ptr<DriverApp> Get() const {
    std::lock_guard lock(mutex_);
    return slot_;
  }
  void Replace(std::shared_ptr<DriverApp> driver) {
    std::shared_ptr<DriverApp> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(slot_, std::move(driver));
    }
    // `previous` is released here, outside the lock: its destructor may take time.
  }
  bool IsSet() const { return Get() != nullptr; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<DriverApp> slot_;
};

}  // namespace pelora::drives
