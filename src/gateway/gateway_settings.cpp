/*
 * Overrides the default gateway settings from the environment; unset or empty variables keep the
 * defaults.
 */
#include "gateway/gateway_settings.h"

#include <charconv>

#include "base/os.h"

namespace pelora::gateway {

GatewaySettings GatewaySettingsFromEnvironment() {
  GatewaySettings settings;
  if (auto base = os::GetEnv("PELORA_BASE_URL"); base && !base->empty()) settings.base_url = *base;
  if (auto text = os::GetEnv("PELORA_POLL_INTERVAL"); text && !text->empty()) {
    int64_t seconds = 0;
    const char* end = text->data() + text->size();
    // The whole text must parse as an integer: "30" gives 30 s, while "30s" or "1.5" gives 0 s.
    auto [ptr, ec] = std::from_chars(text->data(), end, seconds);
    settings.poll_interval = std::chrono::seconds(ec == std::errc() && ptr == end ? seconds : 0);
  }
  return settings;
}

}  // namespace pelora::gateway
