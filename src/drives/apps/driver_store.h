// The current POS driver and its stored records: "DriverApp" (the package id of the current driver)
// and "DriverConfig_" + package id (that driver's configuration text, sealed at rest because it
// holds POS credentials).
//
// Thread-safety: all functions may run concurrently; the store and the current-driver slot are
// thread-safe. No lock is held while a POS is being called.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "drives/apps/current_driver.h"
#include "drives/apps/driver_app.h"
#include "models/store.h"

namespace pelora::drives {

// The configuration text of `package`: the stored "DriverConfig_" record opened (a plain text from an
// older install comes back unchanged), or, when that record is missing or empty, the empty template
// of a fresh unconfigured instance; "" for an unknown package. Reads without creating rows. A store
// error or a sealed text that does not open is an error.
ErrorOr<std::string> GetDriverConfig(models::Store& store, std::string_view package);

// Stores `driver`'s configuration (sealed) and its package id as the current driver, both in one
// transaction, and only after that commit makes `driver` current. A sealing or storage error is
// returned and leaves the previous driver current and the records unchanged. Concurrent calls are
// serialised, so the records always name the driver that ends up current.
Status UseDriverApp(models::Store& store, CurrentDriver& current, std::shared_ptr<DriverApp> driver);

// Start-up: makes the driver named by "DriverApp" current, built from its stored configuration.
// Does nothing when a driver is current already or when "DriverApp" is empty. An unknown package
// leaves no current driver (logged, not an error: start-up goes on). A driver whose POS is down
// still becomes current. The records are then rewritten as UseDriverApp does (sealing a plain text
// from an older install); if that fails, the driver is current all the same and the error is
// returned for the caller to log. Store errors while reading are returned.
Status RestoreCurrentDriver(models::Store& store, CurrentDriver& current);

}  // namespace pelora::drives
