#include "drives/bssoft/drives_bssoft.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "base/json_pick.h"
#include "base/log.h"
#include "drives/bssoft/bssoft_records.h"

namespace pelora::drives::bssoft {
namespace {

constexpr std::string_view kTenantPath = "/saas/saasconfig/TenantInfo/Query.json";
constexpr std::string_view kTokenPath = "/system/token.json";
constexpr std::string_view kEnterClassPath = "/catering/business/enterClass.json";
constexpr std::string_view kSeatRecordsPath = "/catering/business/queryEticRecord.json";
constexpr std::string_view kItemListPath = "/catering/business/queryItemList.json";
constexpr std::string_view kAddOrderPath = "/catering/business/addOrderAccountDetail.json";

constexpr const char* kConfigNil = "drives Bssoft config is nil";
constexpr const char* kConfigObjNil = "drivesBssoft config is nil";
constexpr const char* kNotPrepared =
    "drives Bssoft has no connection to the POS (the driver was never prepared)";

const DriverInfo kBssoftInfo{"佳成云v1", "bssoft1"};

// A token as the POS issued it; used while the current Unix time is below `expiration`.
struct AccessToken {
  int64_t expiration = 0;
  std::string token;
};

std::string Dump(const json::OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Picks `path` out of a reply body and decodes it; a failure is logged as the POS's replies are.
template <class T>
ErrorOr<T> DecodeReply(const std::string& body, const std::vector<json::PathStep>& path) {
  auto decoded = json::PickDecode<T>(json::ParseLoose(body), path);
  if (!decoded) LogLine("【调试】解析信息失败 " + decoded.error().text());
  return decoded;
}

int64_t ReplyStatus(const std::string& body) {
  return json::PickLooseInt(json::ParseLoose(body), {std::string_view("status")});
}

class DrivesBssoft final : public DriverApp {
 public:
  DrivesBssoft(DriverInfo info, std::string config, DriverSettings settings)
      : info_(std::move(info)), settings_(std::move(settings)), config_str_(std::move(config)) {}

  std::string GetConfig() override {
    std::lock_guard lock(config_mu_);
    if (config_str_.empty()) config_str_ = json::EncodeText(Config{});
    return config_str_;
  }

  DriverInfo GetDriverInfo() const override { return info_; }

  Status InitDrivesApp() override {
    std::string text = ConfigText();
    if (text.empty()) return Fail(kConfigNil);
    auto config = json::Decode<Config>(text);
    if (!config) return Fail("drives Bssoft config verification failed");
    client_.store(std::make_shared<HttpClient>(config->server_address, settings_.timeouts));
    TRY(GetAccessToken());
    return {};
  }

  ErrorOr<std::vector<PointInfo>> GetPointList() override {
    std::string token = TRY(GetAccessToken());
    auto client = TRY(Connection());
    HttpReply reply = TRY(client->Post(kSeatRecordsPath, {{"access_token", token}}));
    auto records = TRY(DecodeReply<std::vector<DeskPointInfo>>(reply.body, {std::string_view("returnObj")}));
    std::vector<PointInfo> points;
    points.reserve(records.size());
    for (auto& record : records) points.push_back(PointInfo{std::move(record.id), std::move(record.name)});
    return points;
  }

  ErrorOr<std::vector<DishesData>> GetDishesList() override {
    std::string token = TRY(GetAccessToken());
    auto client = TRY(Connection());
    HttpReply reply = TRY(client->Post(kItemListPath, {{"access_token", token}}));
    auto dishes = TRY(DecodeReply<std::vector<DishInfo>>(reply.body, {std::string_view("returnObj")}));
    std::vector<DishesData> result;
    result.reserve(dishes.size());
    for (auto& dish : dishes) result.push_back(DishesData{std::move(dish.id), std::move(dish.name), 0});
    return result;
  }

  PushOutcome PushOrder(const std::string& point_id, const std::vector<DishesData>& lines,
                        const std::string& remark) override {
    auto bill = GetOnePointInfo(point_id);
    if (!bill) {
      return {"\n【提交订单失败】获取客位流水 ID 失败(可能是未开台) " + bill.error().text(), bill.error()};
    }
    auto token = GetAccessToken();
    if (!token) return {token.error().text(), token.error()};

    std::vector<DishItems> items;
    items.reserve(lines.size());
    for (const auto& line : lines) {
      DishItems item;
      item.item.id = line.id;
      item.ordernums = line.count;
      item.remark = remark;
      items.push_back(std::move(item));
    }
    // The POS takes a missing list as null, never as [].
    json::OrderedJson item_list = items.empty() ? json::OrderedJson(nullptr) : json::Encode(items);
    std::string log = "\n【佳成】dishItems " + Dump(item_list);

    json::OrderedJson body = json::OrderedJson::object();
    body["id"] = *bill;
    body["itemList"] = std::move(item_list);
    auto client = Connection();
    if (!client) return {log + client.error().text(), client.error()};
    auto reply = (*client)->PostJson(kAddOrderPath, Dump(body), {{"access_token", *token}});
    if (!reply) return {log + reply.error().text(), reply.error()};
    if (ReplyStatus(reply->body) == 1) return {log, std::nullopt};
    Error error("\n【提交订单失败】PushOrder err " + reply->body);
    return {log + error.text(), error};
  }

  SetConfigResult SetConfig(const std::string& config) override {
    if (config.empty()) return {Copy(), Error(kConfigNil)};
    auto decoded = json::Decode<Config>(config);
    if (!decoded) return {Copy(), decoded.error()};
    // A new instance for the new text: nothing of the old server or tenant (token, cookies) carries over.
    auto configured = std::make_shared<DrivesBssoft>(info_, config, settings_);
    (void)configured->InitDrivesApp();
    return {configured, std::nullopt};
  }

  ErrorOr<std::string> TestConfig(const std::string& config) override {
    // A private instance, so that the test never redirects or re-signs this one.
    DrivesBssoft probe(kBssoftInfo, config, settings_);
    // Prepared, then prepared again as applying the text would do: a POS that failed the first
    // preparation gets a second chance. Neither outcome is the verdict; the checks below are.
    (void)probe.InitDrivesApp();
    (void)probe.InitDrivesApp();
    if (probe.ConfigText().empty()) return Fail(kConfigNil);
    TRY(probe.GetConfigObj());
    std::string report = "【getConfigObj】配置格式认证通过。\n";
    TRY(probe.GetAccessToken());
    report += "【getAccessToken】AccessToken 校验成功。\n";
    report += "【成功】配置测试通过。\n";
    return report;
  }

 private:
  // A copy sharing this instance's present connection and token; later replacements on either
  // side stay apart.
  std::shared_ptr<DrivesBssoft> Copy() const {
    auto copy = std::make_shared<DrivesBssoft>(info_, ConfigText(), settings_);
    copy->client_.store(client_.load());
    copy->access_.store(access_.load());
    return copy;
  }

  std::string ConfigText() const {
    std::lock_guard lock(config_mu_);
    return config_str_;
  }

  int64_t NowUnix() const {
    if (settings_.now_unix) return settings_.now_unix();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  ErrorOr<std::shared_ptr<HttpClient>> Connection() const {
    auto client = client_.load();
    if (!client) return Fail(kNotPrepared);
    return client;
  }

  ErrorOr<Config> GetConfigObj() const {
    std::string text = ConfigText();
    if (text.empty()) return Fail(kConfigObjNil);
    return json::Decode<Config>(text);
  }

  // The cached token while it lasts, else a new one: tenant lookup, token request, enter class.
  // The new token is cached before enter class, so enter class runs once per token even when it
  // fails. Two callers that find the token expired both fetch; the last to store wins.
  ErrorOr<std::string> GetAccessToken() {
    auto cached = access_.load();
    if (cached && !cached->token.empty() && NowUnix() < cached->expiration) return cached->token;

    Config config = TRY(GetConfigObj());
    auto client = TRY(Connection());

    json::OrderedJson tenant_body = json::OrderedJson::object();
    tenant_body["tenantcode"] = config.tenant_code;
    auto tenant_reply = client->PostJson(kTenantPath, Dump(tenant_body));
    if (!tenant_reply) {
      LogLine("【佳成】获取租户失败 " + tenant_reply.error().text());
      return std::unexpected(tenant_reply.error());
    }
    auto tenant =
        TRY(DecodeReply<TenantInfoObj>(tenant_reply->body, {std::string_view("returnObj"), int64_t{0}}));

    json::OrderedJson token_body = json::OrderedJson::object();
    token_body["appid"] = config.app_id;
    token_body["secret"] = config.secret;
    token_body["sobid"] = tenant.sob_id;
    auto token_reply = client->PostJson(kTokenPath, Dump(token_body));
    if (!token_reply) {
      LogLine("【佳成】获取失败 " + token_reply.error().text());
      return std::unexpected(token_reply.error());
    }
    auto token = TRY(DecodeReply<TokenInfoObj>(token_reply->body, {std::string_view("returnObj")}));
    if (token.access_token.empty()) return Fail("drives Bssoft AccessToken get err");

    access_.store(std::make_shared<const AccessToken>(AccessToken{NowUnix() + token.expires_in, token.access_token}));

    HttpReply entered = TRY(client->PostForm(kEnterClassPath, {{"posrecord.id", config.pos_id}},
                                             {{"access_token", token.access_token}}));
    if (ReplyStatus(entered.body) != 1) return Fail("use posrecord err " + entered.body);
    return token.access_token;
  }

  // The bill open on a table ("" when the table has no seat record).
  ErrorOr<std::string> GetOnePointInfo(const std::string& point_id) {
    std::string token = TRY(GetAccessToken());
    auto client = TRY(Connection());
    HttpReply reply = TRY(client->PostForm(kSeatRecordsPath, {{"ids", point_id}}, {{"access_token", token}}));
    auto records = TRY(DecodeReply<std::vector<DeskPointInfo>>(reply.body, {std::string_view("returnObj")}));
    if (records.empty()) return std::string();
    return records.front().account_id;
  }

  const DriverInfo info_;
  const DriverSettings settings_;
  mutable std::mutex config_mu_;
  std::string config_str_;  // guarded by config_mu_
  std::atomic<std::shared_ptr<HttpClient>> client_;
  std::atomic<std::shared_ptr<const AccessToken>> access_;
};

}  // namespace

std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config) {
  return MakeDriver(std::move(info), std::move(config), DriverSettings{});
}

std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config, DriverSettings settings) {
  return std::make_shared<DrivesBssoft>(std::move(info), std::move(config), std::move(settings));
}

}  // namespace pelora::drives::bssoft
