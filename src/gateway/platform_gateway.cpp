/*
 * Wraps the open API for the service. The client is built from the settings' base URL and
 * time-outs. LoadMerchantInfo and GetMerchantInfo set its open-token header. Listing calls check
 * each reply with CheckOpenReply and decode its data. StartPoll schedules SyncOrdersData on the
 * poll scheduler.
 */
#include "gateway/platform_gateway.h"

#include "base/json_pick.h"
#include "gateway/merchant_record.h"
#include "gateway/open_api.h"
#include "models/config_records.h"

namespace pelora::gateway {

PlatformGateway::PlatformGateway(std::shared_ptr<models::Store> store,
                                 std::shared_ptr<drives::CurrentDriver> current, const GatewaySettings& settings)
    : store_(std::move(store)),
      current_(std::move(current)),
      settings_(settings),
      client_(settings.base_url, settings.timeouts) {}

// Stopping the poll here waits for runs under way, so the callback that captures this cannot
// outlive the gateway.
PlatformGateway::~PlatformGateway() { StopPoll(); }

void PlatformGateway::LoadMerchantInfo() {
  // Without a store the header is left unchanged.
  if (!store_) return;
  auto stored = models::GetConfigData(*store_, models::kMerchantInfoRecord);
  if (!stored || stored->empty()) return;
  auto info = DecodeMerchantRecord(*stored);
  if (!info) return;  // an undecodable record counts as absent
  LoadMerchantInfo(*info);
}

void PlatformGateway::LoadMerchantInfo(const MerchantInfo& info) { client_.SetDefaultHeader("open-token", info.token); }

ErrorOr<MerchantInfo> PlatformGateway::GetMerchantInfo(const std::optional<MerchantInfo>& typed) {
  // Both key and secret are required, and the check fails before any request.
  if (!typed || typed->secret.empty() || typed->key.empty()) return Fail(std::string(kNoCredentials));
  json::Json reply =
      TRY(CheckOpenReply(client_.Get("/api/open/auth", {{"key", typed->key}, {"secret", typed->secret}})));
  MerchantInfo info;
  info.secret = json::PickText(reply, {"data", "app_secret"});
  info.key = json::PickText(reply, {"data", "app_key"});
  info.token = json::PickText(reply, {"data", "app_token"});
  info.merchant_id = json::PickText(reply, {"data", "merchant", "merchant_id"});
  info.merchant_name = json::PickText(reply, {"data", "merchant", "name"});
  // The new token applies at once, even if the caller later fails to store the record.
  LoadMerchantInfo(info);
  return info;
}

ErrorOr<std::vector<DishItem>> PlatformGateway::GetDishesList() {
  json::Json reply = TRY(CheckOpenReply(client_.Get("/api/open/dishes")));
  // An empty data list stays an empty list, unlike the device, seat and order lists.
  return DecodeDataList<DishItem>(reply);
}

ErrorOr<MaybeList<DeviceInfo>> PlatformGateway::GetDeviceList() {
  json::Json reply = TRY(CheckOpenReply(client_.Get("/api/open/devices")));
  std::vector<DeviceUserObj> entries = TRY(DecodeDataList<DeviceUserObj>(reply));
  // An empty reply list becomes a missing list.
  if (entries.empty()) return std::nullopt;
  std::vector<DeviceInfo> devices;
  devices.reserve(entries.size());
  for (auto& entry : entries) devices.push_back(std::move(entry.info));
  return devices;
}

ErrorOr<MaybeList<DeviceInfo>> PlatformGateway::GetSeatsList() {
  json::Json reply = TRY(CheckOpenReply(client_.Get("/api/open/seats")));
  std::vector<SeatInfo> seats = TRY(DecodeDataList<SeatInfo>(reply));
  if (seats.empty()) return std::nullopt;
  std::vector<DeviceInfo> devices;
  devices.reserve(seats.size());
  for (auto& seat : seats) {
    // Each seat's id, status, remark and table number fill one DeviceInfo.
    devices.push_back(
        DeviceInfo{.id = seat.id, .status = seat.status, .remark = std::move(seat.remark), .table_number = seat.table_number});
  }
  return devices;
}

Status PlatformGateway::StartPoll() {
  // Each run's status is discarded, so a failed run does not stop later runs.
  return poll_.Start(settings_.poll_interval, [this] { (void)SyncOrdersData(); });
}

void PlatformGateway::StopPoll() { poll_.Stop(); }

}  // namespace pelora::gateway
