// The Jiacheng Cloud v1 POS driver ("bssoft1").
//
// Each instance owns its POS connection (an HttpClient) and its cached access token; both are
// replaced whole, atomically, and no lock is held while the POS is being called. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/http_client.h"
#include "drives/apps/driver_app.h"

namespace pelora::drives::bssoft {

// What an instance needs from its surroundings; instances made from it (SetConfig, TestConfig)
// inherit it.
struct DriverSettings {
  // The current Unix time in seconds; the system clock when empty.
  std::function<int64_t()> now_unix;
  // Connect and total time-outs of every POS request.
  HttpTimeouts timeouts;
};

// A new, unprepared instance with this identity and configuration text (InitDrivesApp not run).
std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config);
std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config, DriverSettings settings);

}  // namespace pelora::drives::bssoft
