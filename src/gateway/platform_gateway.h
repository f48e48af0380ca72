// The platform gateway: the one client of the e-menu platform's open API, the merchant's
// credentials, the catalogue queries and the order poll.
//
// One gateway is created at start-up and lives for the whole process. Every request goes through
// its HttpClient, which carries the default header "open-token" (the merchant's access token) once
// credentials are loaded; replacing the token is atomic for requests (each carries the old or the
// new token whole).
//
// Thread-safety: every method may be called concurrently (request handlers and poll workers). The
// gateway keeps no state besides the client's token header; no lock is held while the platform or
// the POS is being called.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http_client.h"
#include "drives/apps/current_driver.h"
#include "gateway/gateway_settings.h"
#include "gateway/platform_records.h"
#include "gateway/poll_scheduler.h"
#include "models/store.h"

namespace pelora::gateway {

// A list that may be missing altogether (told apart from an empty list).
template <class T>
using MaybeList = std::optional<std::vector<T>>;

inline constexpr std::string_view kNoCredentials = "app secret is null";

class PlatformGateway {
 public:
  PlatformGateway(std::shared_ptr<models::Store> store, std::shared_ptr<drives::CurrentDriver> current,
                  const GatewaySettings& settings);
  ~PlatformGateway();
  PlatformGateway(const PlatformGateway&) = delete;
  PlatformGateway& operator=(const PlatformGateway&) = delete;

  HttpClient& client() { return client_; }

  // Reads the "MerchantInfo" record and applies its token; an absent, empty or undecodable record
  // leaves the header as it is.
  void LoadMerchantInfo();
  // Applies the token of `info` (an empty token gives the header an empty value).
  void LoadMerchantInfo(const MerchantInfo& info);

  // Authenticates with the typed key and secret (the other fields are ignored) and applies the new
  // token at once. Does not write the record: the caller stores EncodeMerchantRecord(result).
  ErrorOr<MerchantInfo> GetMerchantInfo(const std::optional<MerchantInfo>& typed);

  // The platform's dishes; an empty list is a list.
  ErrorOr<std::vector<DishItem>> GetDishesList();
  // The `info` of each device; an empty reply list gives a missing list.
  ErrorOr<MaybeList<DeviceInfo>> GetDeviceList();
  // One DeviceInfo per seat (device_id = the seat's id); an empty reply list gives a missing list.
  ErrorOr<MaybeList<DeviceInfo>> GetSeatsList();
  // The platform's orders as kept locally; an empty reply list gives a missing list.
  ErrorOr<MaybeList<OrderInfo>> GetOrdersList();

  // One poll run: stores every listed order not yet stored (one transaction), then, when a driver
  // is current, pushes the waiting orders. Safe to run while another run is under way.
  Status SyncOrdersData();

  // Starts the order poll (every `settings.poll_interval`); fails when the job cannot be scheduled.
  Status StartPoll();
  // Stops the poll and waits for runs under way (tests and a clean exit).
  void StopPoll();

 private:
  std::shared_ptr<models::Store> store_;
  std::shared_ptr<drives::CurrentDriver> current_;
  GatewaySettings settings_;
  HttpClient client_;
  PollScheduler poll_;
};

// The compact JSON text kept as an order's data.
std::string OrderDataText(const OrderInfo& order);

// Builds the gateway once at start-up (after the store is open and the driver restored): loads the
// stored credentials and starts the order poll. A poll that cannot be scheduled is reported as
// "AddFunc error : <reason>" and the service runs on without it.
std::shared_ptr<PlatformGateway> StartPlatformGateway(std::shared_ptr<models::Store> store,
                                                      std::shared_ptr<drives::CurrentDriver> current,
                                                      const GatewaySettings& settings);

}  // namespace pelora::gateway
