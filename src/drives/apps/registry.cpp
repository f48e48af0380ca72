/*
 * Builds POS driver instances from a package id: GetDriverList supplies the fixed identities,
 * MakeUnpreparedDriver matches the package against them and passes that entry and the config text
 * to the matching driver's factory, and GetDriverApp then runs InitDrivesApp on the new instance,
 * returning it whatever the preparation gave.
 */
#include "drives/apps/registry.h"

#include "drives/bssoft/drives_bssoft.h"
#include "drives/caiyin7/drives_caiyin7.h"

namespace pelora::drives {

std::vector<DriverInfo> GetDriverList() {
  return {
      DriverInfo{"天财商龙v7", std::string(kCaiyin7Package)},
      DriverInfo{"佳成云v1", std::string(kBssoftPackage)},
  };
}

bool IsKnownDriver(std::string_view package) {
  return package == kCaiyin7Package || package == kBssoftPackage;
}

ErrorOr<std::shared_ptr<DriverApp>> MakeUnpreparedDriver(std::string_view package, std::string config) {
  for (DriverInfo& info : GetDriverList()) {
    if (info.package != package) continue;
    if (package == kCaiyin7Package) return caiyin7::MakeDriver(std::move(info), std::move(config));
    // The list has only two entries, so a match that is not kCaiyin7Package is kBssoftPackage.
    return bssoft::MakeDriver(std::move(info), std::move(config));
  }
  return Fail("unknown driver package \"" + std::string(package) + "\"");
}

ErrorOr<std::shared_ptr<DriverApp>> GetDriverApp(std::string_view package, std::string config) {
  std::shared_ptr<DriverApp> driver = TRY(MakeUnpreparedDriver(package, std::move(config)));
  // A failed preparation is not the caller's failure: the driver reports it per operation.
  (void)driver->InitDrivesApp();
  return driver;
}

}  // namespace pelora::drives
