#include "drives/apps/driver_store.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/secrets.h"
#include "drives/apps/registry.h"
#include "models/config_records.h"

namespace pelora::drives {

namespace {

std::string ConfigRecordName(std::string_view package) {
  return std::string(models::kDriverConfigPrefix) + std::string(package);
}

// Serialises choosing a driver, so that the last commit is also the last replacement: the stored
// records always name the current driver. Held during the store write only, never during a POS call.
std::mutex use_driver_mutex;

}  // namespace

ErrorOr<std::string> GetDriverConfig(models::Store& store, std::string_view package) {
  if (!IsKnownDriver(package)) return std::string();
  std::string stored = TRY(models::GetConfigData(store, ConfigRecordName(package)));
  if (!stored.empty()) return secrets::Open(stored);
  std::shared_ptr<DriverApp> blank = TRY(MakeUnpreparedDriver(package, ""));
  return blank->GetConfig();
}

Status UseDriverApp(models::Store& store, CurrentDriver& current, std::shared_ptr<DriverApp> driver) {
  if (driver == nullptr) return Fail("no driver to use");
  std::string package = driver->GetDriverInfo().package;
  if (package.empty()) return Fail("the driver has no package id");
  std::string sealed = TRY(secrets::Seal(driver->GetConfig()));
  std::lock_guard lock(use_driver_mutex);
  TRY(models::SetConfigDataAll(store, {{ConfigRecordName(package), std::move(sealed)},
                                       {std::string(models::kDriverAppRecord), package}}));
  current.Replace(std::move(driver));
  return {};
}

Status RestoreCurrentDriver(models::Store& store, CurrentDriver& current) {
  if (current.IsSet()) return {};
  std::string package = TRY(models::GetConfigData(store, models::kDriverAppRecord));
  if (package.empty()) return {};
  if (!IsKnownDriver(package)) {
    LogLine("【Pelora】stored driver package is unknown, running without a POS driver: \"" + package + "\"");
    return {};
  }
  std::string config = TRY(GetDriverConfig(store, package));
  std::shared_ptr<DriverApp> driver = TRY(GetDriverApp(package, std::move(config)));
  Status stored = UseDriverApp(store, current, driver);
  // The records already name this driver; a failed rewrite must not leave the service without it.
  if (!stored) current.Replace(std::move(driver));
  return stored;
}

}  // namespace pelora::drives
