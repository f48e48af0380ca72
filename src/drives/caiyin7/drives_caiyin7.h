// The Tiancai Shanglong v7 POS driver ("caiyin7").
//
// Each instance owns its POS connection: an HTTP client with its own cookie store, made and signed
// in by that instance's InitDrivesApp. Preparing, configuring or testing one instance never changes
// where another sends its requests. SetConfig hands out a new instance; TestConfig uses a client of
// its own. An operation that needs the POS before the instance was prepared fails without sending.
//
// Thread-safety: all operations may run concurrently; the connection is replaced whole under a
// short lock and no lock is held during a request.
#pragma once

#include <memory>
#include <string>

#include "base/http_client.h"
#include "drives/apps/driver_app.h"

namespace pelora::drives::caiyin7 {

// A new, unprepared instance with this identity and configuration text (InitDrivesApp not run).
std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config);

// The same, with the connect and total time-outs of every POS request (tests shorten them).
std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config, HttpTimeouts timeouts);

}  // namespace pelora::drives::caiyin7
