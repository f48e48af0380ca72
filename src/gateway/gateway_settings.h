// Settings of the platform gateway that live outside the store.
#pragma once

#include <chrono>
#include <string>

#include "base/http_client.h"

namespace pelora::gateway {

inline constexpr std::string_view kDefaultBaseUrl = "https://open.pelora.com";
inline constexpr std::chrono::seconds kDefaultPollInterval{10};

struct GatewaySettings {
  std::string base_url = std::string(kDefaultBaseUrl);  // trailing "/" removed by the client
  std::chrono::seconds poll_interval = kDefaultPollInterval;
  HttpTimeouts timeouts;
};

// Reads PELORA_BASE_URL (default kDefaultBaseUrl) and PELORA_POLL_INTERVAL (whole seconds, default
// 10). An interval that is not a whole number is kept as 0 s, which the poll refuses to schedule.
GatewaySettings GatewaySettingsFromEnvironment();

}  // namespace pelora::gateway
