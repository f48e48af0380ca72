// The Tiancai Shanglong v7 POS driver ("caiyin7").
#pragma once

#include <memory>
#include <string>

#include "drives/apps/driver_app.h"

namespace pelora::drives::caiyin7 {

// A new, unprepared instance with this identity and configuration text (InitDrivesApp not run).
std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config);

}  // namespace pelora::drives::caiyin7
