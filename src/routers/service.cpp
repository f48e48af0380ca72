/*
 * Builds the service in a fixed order: the store, then the stored POS driver, then the platform
 * gateway, which shares the store and the driver slot, then the route table and the static tree on
 * the HTTP engine. Binding happens later, in Listen, and Serve must follow Listen. Only a store
 * failure makes Open fail; a driver that cannot be restored is logged and start-up goes on.
 * SplitHostPort validates the listen address before anything is bound.
 */
#include "routers/service.h"

#include "base/log.h"
#include "base/os.h"
#include "drives/apps/driver_store.h"
#include "gateway/platform_gateway.h"
#include "models/store.h"
#include "routers/build_router.h"
#include "routers/embedded_assets.h"

namespace pelora::server {

ServiceOptions ServiceOptions::FromEnvironment() {
  ServiceOptions options;
  // An empty PELORA_LISTEN counts as unset, so the default address stays.
  if (auto listen = os::GetEnv("PELORA_LISTEN"); listen && !listen->empty()) options.listen_address = *listen;
  options.gateway = gateway::GatewaySettingsFromEnvironment();
  return options;
}

ErrorOr<std::pair<std::string, int>> SplitHostPort(const std::string& address) {
  auto invalid = [&] { return Fail("listen tcp " + address + ": invalid address"); };
  // The last colon separates the port, so "[::1]:8091" splits into "[::1]" and "8091".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return invalid();
  std::string host = address.substr(0, colon);
  std::string port_text = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return invalid();
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return invalid();
  }
  // An empty host, as in ":8091", binds every IPv4 interface.
  if (host.empty()) host = "0.0.0.0";
  // Limiting the port to five digits keeps stoi from overflowing. A sign or a space fails the
  // digit test. "99999" passes here and is then refused by the range check below. "0" is accepted,
  // which lets the system pick a free port.
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos) {
    return invalid();
  }
  int port = std::stoi(port_text);
  if (port > 65535) return invalid();
  return std::make_pair(host, port);
}

Service::Service(ServiceOptions options)
    : options_(std::move(options)), engine_(RequestGuard::FromEnvironment()) {}

std::expected<std::unique_ptr<Service>, Service::OpenError> Service::Open(const ServiceOptions& options) {
  // The constructor is private, so new is called here instead of std::make_unique.
  std::unique_ptr<Service> service(new Service(options));

  // 1. The store: nothing else runs before it.
  auto store = models::Store::Open(options.database_file);
  if (!store) return std::unexpected(OpenError{store.error().text()});
  service->app_.store = *store;

  // 2. The current POS driver, from the stored choice; preparing it may contact the POS.
  if (auto restored = drives::RestoreCurrentDriver(*service->app_.store, *service->app_.current_driver); !restored)
    LogLine("【Pelora】恢复驱动程序失败 " + restored.error().text());

  // 3. The platform gateway: client, stored credentials, and the order poll.
  service->app_.gateway =
      gateway::StartPlatformGateway(service->app_.store, service->app_.current_driver, options.gateway);

  // 4. HTTP: the route table, then the static tree.
  BuildRouter(service->engine_.router(), service->app_);
  service->engine_.AddStaticTree(assets::StaticTree());
  return service;
}

Status Service::Listen() {
  // A malformed address ends Listen before the route listing is logged or anything is bound.
  auto [host, port] = TRY(SplitHostPort(options_.listen_address));
  for (const std::string& line : RouteListing()) LogLine(line);
  TRY(engine_.Bind(host, port));
  LogLine("Listening and serving HTTP on " + options_.listen_address);
  return {};
}

void Service::Serve() { engine_.Serve(); }

void Service::Stop() { engine_.Stop(); }

}  // namespace pelora::server
