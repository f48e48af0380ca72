// The Jiacheng Cloud v1 POS driver ("bssoft1").
#pragma once

#include <memory>
#include <string>

#include "drives/apps/driver_app.h"

namespace pelora::drives::bssoft {

// A new, unprepared instance with this identity and configuration text (InitDrivesApp not run).
std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config);

}  // namespace pelora::drives::bssoft
