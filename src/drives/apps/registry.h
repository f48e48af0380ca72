// The registry of the known POS drivers: their identities, in a fixed order, and new instances.
//
// Thread-safe: the functions share no state. Building an instance prepares it (InitDrivesApp),
// which may sign in to the POS; only that new instance's own connection is set up.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "drives/apps/driver_app.h"
#include "drives/driver_records.h"

namespace pelora::drives {

inline constexpr std::string_view kCaiyin7Package = "caiyin7";
inline constexpr std::string_view kBssoftPackage = "bssoft1";

// Always both known drivers: "caiyin7" ("天财商龙v7") first, then "bssoft1" ("佳成云v1").
std::vector<DriverInfo> GetDriverList();

// Whether `package` names a known driver.
bool IsKnownDriver(std::string_view package);

// A new instance of the driver `package` carrying `config`, after its InitDrivesApp ran. The instance
// is returned whatever the preparation gave (an unreachable POS or an empty or invalid configuration
// shows up later, in the operation that needs the POS). An unknown package yields an error and no
// driver.
ErrorOr<std::shared_ptr<DriverApp>> GetDriverApp(std::string_view package, std::string config);

// A new, unprepared instance (nothing contacted), or an error for an unknown package.
ErrorOr<std::shared_ptr<DriverApp>> MakeUnpreparedDriver(std::string_view package, std::string config);

}  // namespace pelora::drives
