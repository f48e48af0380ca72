// Handlers that pass requests through to the platform and to the current POS driver.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_codec.h"
#include "controllers/apis/api_controller.h"
#include "drives/apps/driver_store.h"
#include "drives/apps/registry.h"
#include "gateway/merchant_record.h"
#include "gateway/platform_gateway.h"
#include "models/config_records.h"

namespace pelora::controllers {
namespace {

constexpr std::string_view kMissingCredentials = "参数缺失。";
constexpr std::string_view kDriverNotChosen = "驱动程序未设定。";
constexpr std::string_view kDriverNotConfigured = "驱动程序未配置。";
constexpr std::string_view kDriverBuildFailed = "驱动程序获取失败，";
constexpr std::string_view kDriverTestFailed = "测试驱动程序失败，";
constexpr std::string_view kNoGateway = "platform gateway is not running";

// A platform list that may be missing: fail with the query's error or the member's text, else the
// list in the platform's order.
template <class T>
void ReplyPlatformList(server::Context& c, const ErrorOr<gateway::MaybeList<T>>& list, std::string_view missing) {
  if (!list) return ApiController::fail(c, list.error().text());
  if (!*list) return ApiController::fail(c, missing);
  ApiController::success(c, json::Encode(**list));
}

// The driver a configuration request works on: a new instance of `package`, or the current one.
ErrorOr<std::shared_ptr<drives::DriverApp>> PickDriver(const drives::CurrentDriver& current, const std::string& package,
                                                       const std::string& config) {
  if (!package.empty()) {
    auto built = drives::GetDriverApp(package, config);
    if (!built) return Fail(std::string(kDriverBuildFailed) + built.error().text());
    return *built;
  }
  auto driver = current.Get();
  if (!driver) return Fail(std::string(kDriverNotChosen));
  return driver;
}

}  // namespace

void ApiController::PlGetMerchantInfo(server::Context& c) {
  std::string secret = c.Query("secret");
  std::string key = c.Query("key");
  if (secret.empty() || key.empty()) return fail(c, kMissingCredentials);
  if (!app_.gateway) return fail(c, kNoGateway);

  gateway::MerchantInfo typed;
  typed.secret = secret;
  typed.key = key;
  auto info = app_.gateway->GetMerchantInfo(typed);
  if (!info) return fail(c, info.error().text());

  // Stored with the secret and token sealed; the reply shows them as the merchant typed/received.
  auto record = gateway::EncodeMerchantRecord(*info);
  if (!record) return fail(c, record.error().text());
  auto stored = models::SetConfigData(*app_.store, models::kMerchantInfoRecord, *record);
  if (!stored) return fail(c, stored.error().text());
  success(c, json::Encode(*info));
}

void ApiController::PlGetDishesList(server::Context& c) {
  if (!app_.gateway) return fail(c, kNoGateway);
  auto list = app_.gateway->GetDishesList();
  if (!list) return fail(c, list.error().text());
  success(c, json::Encode(*list));
}

void ApiController::PlGetDevicesList(server::Context& c) {
  if (!app_.gateway) return fail(c, kNoGateway);
  ReplyPlatformList(c, app_.gateway->GetDeviceList(), "设备数据同步失败");
}

void ApiController::PlGetSeatsList(server::Context& c) {
  if (!app_.gateway) return fail(c, kNoGateway);
  ReplyPlatformList(c, app_.gateway->GetSeatsList(), "客位数据同步失败");
}

void ApiController::DrGetAppsList(server::Context& c) { success(c, json::Encode(drives::GetDriverList())); }

void ApiController::DrGetAppsConfig(server::Context& c) {
  std::string package = c.Query("package");
  if (!package.empty()) {
    auto config = drives::GetDriverConfig(*app_.store, package);
    if (!config) return fail(c, config.error().text());
    return success(c, *config);
  }
  auto driver = app_.current_driver->Get();
  if (!driver) return fail(c, kDriverNotChosen);
  success(c, driver->GetConfig());
}

void ApiController::DrTestAppsConfig(server::Context& c) {
  std::string package = c.PostForm("package");
  std::string config = c.PostForm("config");
  auto driver = PickDriver(*app_.current_driver, package, config);
  if (!driver) return fail(c, driver.error().text());

  auto report = (*driver)->TestConfig(config);
  if (!report) return fail(c, std::string(kDriverTestFailed) + report.error().text());
  success(c, *report);
}

void ApiController::DrUseApps(server::Context& c) {
  std::string package = c.PostForm("package");
  std::string config = c.PostForm("config");
  auto picked = PickDriver(*app_.current_driver, package, config);
  if (!picked) return fail(c, picked.error().text());
  std::shared_ptr<drives::DriverApp> driver = *picked;
  if (package.empty()) {
    // A new instance carrying the text; the current driver itself stays as it is until the
    // choice is stored. A text it refuses is caught by the test below.
    driver = driver->SetConfig(config).driver;
  }

  auto report = driver->TestConfig(config);
  if (!report) return fail(c, std::string(kDriverTestFailed) + report.error().text());

  // Writes both records in one transaction and only then makes the driver current.
  auto used = drives::UseDriverApp(*app_.store, *app_.current_driver, driver);
  if (!used) return fail(c, used.error().text());

  OrderedJson reply = OrderedJson::object();
  reply["Info"] = json::Encode(driver->GetDriverInfo());
  reply["ConfigStr"] = driver->GetConfig();
  success(c, std::move(reply));
}

void ApiController::DrGetDishesList(server::Context& c) {
  auto driver = app_.current_driver->Get();
  if (!driver) return fail(c, kDriverNotConfigured);
  auto list = driver->GetDishesList();
  if (!list) return fail(c, list.error().text());
  success(c, json::Encode(*list));
}

void ApiController::DrGetDevicesList(server::Context& c) {
  auto driver = app_.current_driver->Get();
  if (!driver) return fail(c, kDriverNotConfigured);
  auto list = driver->GetPointList();
  if (!list) return fail(c, list.error().text());
  success(c, json::Encode(*list));
}

}  // namespace pelora::controllers
