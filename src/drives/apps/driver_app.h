// The contract every POS driver fulfils.
//
// Driver instances are shared objects (std::shared_ptr): the current-driver slot holds one, and a
// caller that took it keeps it alive while it uses it. Each instance owns its POS connection (HTTP
// client with its cookies and sign-in, cached token): building, configuring or testing another
// instance never changes where this one sends its requests. SetConfig returns a new instance and
// leaves the one it is called on unchanged. TestConfig never touches the instance's connection.
//
// Thread-safety: every operation may be called concurrently from the order poll and from API
// request handlers; no lock is held while the POS is being called.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "drives/driver_records.h"

namespace pelora::drives {

// What PushOrder returns: a human-readable log of what was sent and what the POS answered, and an
// error when the push failed (the log may be non-empty then too).
struct PushOutcome {
  std::string log;
  std::optional<Error> error;
};

class DriverApp;

// What SetConfig returns: the driver to continue with (never null) and the reason a text was refused.
struct SetConfigResult {
  std::shared_ptr<DriverApp> driver;
  std::optional<Error> error;
};

class DriverApp {
 public:
  virtual ~DriverApp() = default;

  // The configuration text, or the empty template (every key, texts empty, numbers 0).
  virtual std::string GetConfig() = 0;

  // The dishes of the POS.
  virtual ErrorOr<std::vector<DishesData>> GetDishesList() = 0;

  virtual DriverInfo GetDriverInfo() const = 0;

  // The tables of the POS.
  virtual ErrorOr<std::vector<PointInfo>> GetPointList() = 0;

  // Prepares the instance from its configuration: decodes it, sets up the connection, signs in.
  // With an empty configuration it fails at once without contacting anything.
  virtual Status InitDrivesApp() = 0;

  // Places one order on the bill open on the POS table `point_id`.
  virtual PushOutcome PushOrder(const std::string& point_id, const std::vector<DishesData>& lines,
                                const std::string& remark) = 0;

  // A new instance carrying `config`, prepared with it (preparation failures are not reported).
  // Empty or undecodable text: a copy carrying the previous configuration, and the error.
  virtual SetConfigResult SetConfig(const std::string& config) = 0;

  // Tests `config` against the POS; yields a multi-line report, or the first check's error.
  virtual ErrorOr<std::string> TestConfig(const std::string& config) = 0;
};

}  // namespace pelora::drives
