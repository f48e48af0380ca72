// Configuration records: name/value rows of app_configs ("DriverApp", "DriverConfig_" + package,
// "MerchantInfo"). Reading takes the first row of that name in id order; a missing row reads as the
// empty text, and readers never create rows. Thread-safe (through Store).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "models/store.h"

namespace pelora::models {

inline constexpr std::string_view kDriverAppRecord = "DriverApp";
inline constexpr std::string_view kDriverConfigPrefix = "DriverConfig_";
inline constexpr std::string_view kMerchantInfoRecord = "MerchantInfo";

// The record's data, or "" when there is no such row. Store errors are returned.
ErrorOr<std::string> GetConfigData(Store& store, std::string_view name);

// Writes one record in one atomic upsert (insert with empty data when missing, then set data).
Status SetConfigData(Store& store, std::string_view name, std::string_view data);

// Writes several records in one transaction: all or none.
Status SetConfigDataAll(Store& store, const std::vector<std::pair<std::string, std::string>>& records);

}  // namespace pelora::models
