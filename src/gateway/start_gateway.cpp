/*
 * Builds the gateway, loads the merchant's credentials into it, then starts polling.
 */
#include "base/log.h"
#include "gateway/platform_gateway.h"

namespace pelora::gateway {

std::shared_ptr<PlatformGateway> StartPlatformGateway(std::shared_ptr<models::Store> store,
                                                      std::shared_ptr<drives::CurrentDriver> current,
                                                      const GatewaySettings& settings) {
  auto gateway = std::make_shared<PlatformGateway>(std::move(store), std::move(current), settings);
  gateway->LoadMerchantInfo();
  // A failed poll start is only logged; the gateway is returned either way.
  if (auto started = gateway->StartPoll(); !started) LogLine("AddFunc error : " + started.error().text());
  return gateway;
}

}  // namespace pelora::gateway
