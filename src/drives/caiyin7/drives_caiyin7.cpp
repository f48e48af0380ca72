/*
 * Drives the POS over HTTP. InitDrivesApp decodes the configuration and installs a fresh client as
 * the connection, then signs in, picks the terminal at pos_index from the opening page and opens
 * it. The catalogue calls and PushOrder take that connection under the mutex and send without it.
 * PushOrder encodes the lines, fetches the table's open bill and a token, then posts the order.
 * SetConfig yields a new instance prepared on the spot. TestConfig signs in through a separate
 * client.
 */
#include "drives/caiyin7/drives_caiyin7.h"

#include <mutex>
#include <utility>

#include "base/json_pick.h"
#include "base/log.h"
#include "drives/caiyin7/caiyin7_records.h"
#include "drives/caiyin7/caiyin7_texts.h"

namespace pelora::drives::caiyin7 {
namespace {

// Paths are relative to the server address given to the client; the table-bill path ends in
// "pointId=" so GetPointInfo appends the escaped table id.
constexpr std::string_view kSignInPath = "/cy7/platform/login/login/logincheckv2";
constexpr std::string_view kOpeningPagePath = "/cy7/canyin/pos/opening/pagev2";
constexpr std::string_view kOpenTerminalPath = "/cy7/canyin/pos/opening/dobizv2";
constexpr std::string_view kTableListPath =
    "/cy7/canyin/pos/reception/receptionbusiness/receptionbusinesspointinfov2";
constexpr std::string_view kDishListPath =
    "/cy7/canyin/pos/reception/receptionbusiness/receptionbusinessiteminfov2";
constexpr std::string_view kTableBillPath = "/cy7/canyin/pos/bill/pointbsinfov2?pointId=";
constexpr std::string_view kOrderTokenPath = "/cy7/canyin/pos/token/getv2";
constexpr std::string_view kAddOrderPath = "/cy7/canyin/pos/addorder/addorderv2";

// Returned by Connection while connection_ is null, before InitDrivesApp has created a client.
constexpr std::string_view kNotPrepared = "drives caiman7 is not prepared";

// Both ends are trimmed and empty or all-space text gives empty; e.g. " ok\n" has begin 1 and end
// 2, so substr(1, 2) is "ok".
std::string TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return std::string(text.substr(begin, end - begin + 1));
}

// Writes a returned log text as one log line; its closing line feed is the line's own.
void LogText(std::string_view text) {
  // Only one trailing line feed is dropped; the line feed between the two parts of PushOrder's log
  // stays inside the line.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  LogLine(text);
}

ErrorOr<HttpReply> SignIn(HttpClient& client, const Config& config) {
  // The sign-in goes through the given client, so later requests must use that same client to act
  // as the signed-in user.
  return client.PostForm(kSignInPath, {{"userName", config.user_account}, {"passWord", config.user_password}});
}

class DrivesCaiyin7 final : public DriverApp {
 public:
  // MakeDriver and SetConfig pass no connection, so their instances start unprepared; Copy passes
  // the current one.
  DrivesCaiyin7(DriverInfo info, std::string config, HttpTimeouts timeouts,
                std::shared_ptr<HttpClient> connection = nullptr)
      : info_(std::move(info)),
        config_(std::move(config)),
        timeouts_(timeouts),
        connection_(std::move(connection)) {}

  // An unconfigured instance reports the full empty template rather than an empty text.
  std::string GetConfig() override { return config_.empty() ? EmptyConfigText() : config_; }

  DriverInfo GetDriverInfo() const override { return info_; }

  ErrorOr<std::vector<DishesData>> GetDishesList() override {
    // Fails with the not-prepared error before any request is sent.
    auto client = TRY(Connection());
    auto reply = client->Get(kDishListPath);
    // Transport failures are logged and returned as is; decoding failures below are returned
    // without a log line.
    if (!reply) {
      LogLine("【天财】获取菜肴列表 " + reply.error().text());
      return std::unexpected(reply.error());
    }
    return json::PickDecode<std::vector<DishesData>>(json::ParseLoose(reply->body), {"data", "items"});
  }

  ErrorOr<std::vector<PointInfo>> GetPointList() override {
    auto client = TRY(Connection());
    auto reply = client->Get(kTableListPath);
    if (!reply) {
      LogLine("【天财】获取包厢列表 " + reply.error().text());
      return std::unexpected(reply.error());
    }
    // "pointListJson" may hold the list itself or a string holding its JSON text; the pick reads both.
    return json::PickDecode<std::vector<PointInfo>>(json::ParseLoose(reply->body), {"data", "pointListJson"});
  }

  Status InitDrivesApp() override {
    // These early failures return before a client is made, so connection_ keeps its previous
    // value.
    if (config_.empty()) return Fail("drives caiman7 config is nil");
    auto config = DecodeConfig(config_);
    if (!config) return Fail("drives caiman7 config verification failed");

    // A fresh client (empty cookie store) becomes this instance's connection even if a later step
    // fails, so the instance always works through its latest sign-in.
    auto client = std::make_shared<HttpClient>(config->server_address, timeouts_);
    ReplaceConnection(client);

    // Uses the local client, so a concurrent replacement cannot split one sign-in across two
    // clients.
    auto sign_in = SignIn(*client, *config);
    if (!sign_in) {
      LogLine("【天财】登录失败 " + sign_in.error().text());
      return std::unexpected(sign_in.error());
    }
    LogLine("【天财】 " + sign_in->body);

    // An unanswered opening page reads as empty and fails to decode below.
    std::string page_body;
    if (auto page = client->Get(kOpeningPagePath)) page_body = std::move(page->body);
    // The last path step indexes posBtns; pos_index 1 takes the second terminal.
    auto pod = json::PickDecode<PodObj>(json::ParseLoose(page_body), {"data", "posBtns", config->pos_index});
    if (!pod) {
      LogLine("【天财】获取PODS列表 " + pod.error().text());
      return std::unexpected(pod.error());
    }
    LogLine("【天财】Pod 设备使用 " + pod->posid);

    // The terminal text goes as form field bizParams; the reply body is only logged, so any
    // delivered reply counts as success.
    auto opened = client->PostForm(kOpenTerminalPath, {{"bizParams", TerminalText(pod->posid)}});
    if (!opened) {
      LogLine("【天财】使用 POD 设备 " + opened.error().text());
      return std::unexpected(opened.error());
    }
    LogLine("【天财】Pod 设备使用 " + opened->body);
    return {};
  }

  PushOutcome PushOrder(const std::string& point_id, const std::vector<DishesData>& lines,
                        const std::string& remark) override {
    // Encoding comes first, so a line with invalid UTF-8 rejects the order before any request.
    auto lines_text = OrderLinesText(lines);
    if (!lines_text) return Failed("【天财】下单操作,处理菜品数据失败 ", lines_text.error());

    auto client = Connection();
    if (!client) return Failed("【天财】下单操作 ", client.error());

    // The shared_ptr copy keeps this HttpClient alive, so the whole order uses one client even if
    // InitDrivesApp replaces the connection meanwhile.
    auto bill = GetPointInfo(**client, point_id);
    if (!bill) return Failed("【天财】下单操作,获取桌台信息失败（可能是未开桌台） ", bill.error());

    // An absent token gives an empty token_id in the order text, not a failure.
    auto token = GetPosToken(**client);
    if (!token) return Failed("【天财】获取 token 失败 ", token.error());

    std::string order_text = OrderText(*bill, *lines_text, remark, *token);
    auto reply = (*client)->PostForm(kAddOrderPath, {{"params", order_text}});
    if (!reply) return Failed("【天财】下单操作 ", reply.error());

    PushOutcome outcome;
    // Parameters and trimmed reply each end in a line feed; LogText writes them as one line
    // without the final one.
    outcome.log = "【天财】下单操作,参数 " + order_text + "\n" + "【天财】下单操作,结果 " + TrimSpace(reply->body) + "\n";
    LogText(outcome.log);
    // Only data.result equal to 1 counts as placed; any other value keeps the log but sets the
    // error.
    if (json::PickLooseInt(json::ParseLoose(reply->body), {"data", "result"}) != 1)
      outcome.error = Error("the order result is abnormal");
    return outcome;
  }

  SetConfigResult SetConfig(const std::string& config) override {
    // The caller gets a copy of this instance with its configuration and connection, plus the
    // error.
    if (config.empty()) return {Copy(), Error("drivesCaiman7 config is nil")};
    auto decoded = DecodeConfig(config);
    if (!decoded) return {Copy(), decoded.error()};
    // Preparation runs synchronously here; if it fails, the new instance stays unprepared or holds
    // a client whose later steps failed.
    auto fresh = std::make_shared<DrivesCaiyin7>(info_, config, timeouts_);
    (void)fresh->InitDrivesApp();  // its outcome shows in the operations that need the POS
    return {fresh, std::nullopt};
  }

  ErrorOr<std::string> TestConfig(const std::string& config_text) override {
    if (config_text.empty()) return Fail("drivesCaiman7 config is nil");
    auto config = DecodeConfig(config_text);
    if (!config) {
      LogLine("格式化代码");
      return std::unexpected(config.error());
    }
    // These three must be non-empty here, which decoding alone does not require.
    if (config->server_address.empty() || config->user_account.empty() || config->user_password.empty())
      return Fail("drivesCaiman7 config invalid");

    std::string report = "\n【天财】配置文件效验通过";
    // A client of the test's own: the instance's connection and sign-in stay as they are.
    HttpClient client(config->server_address, timeouts_);
    // Only a transport failure is an error; a refused sign-in still yields a report text.
    auto reply = TRY(SignIn(client, *config));
    if (json::PickLooseBool(json::ParseLoose(reply.body), {"data", "success"}))
      return report + "\n【天财】登录成功: " + reply.body;
    return report + "\n【天财】登录失败: " + config->user_account + " " + reply.body;
  }

 private:
  ErrorOr<std::shared_ptr<HttpClient>> Connection() const {
    std::lock_guard lock(connection_mutex_);
    // The shared_ptr is copied under the lock and the request is sent after it is released.
    if (!connection_) return Fail(std::string(kNotPrepared));
    return connection_;
  }

  void ReplaceConnection(std::shared_ptr<HttpClient> client) {
    std::lock_guard lock(connection_mutex_);
    connection_ = std::move(client);
  }

  // A copy carrying this instance's configuration and sharing its current connection.
  std::shared_ptr<DriverApp> Copy() const {
    std::shared_ptr<HttpClient> connection;
    {
      std::lock_guard lock(connection_mutex_);
      connection = connection_;
    }
    return std::make_shared<DrivesCaiyin7>(info_, config_, timeouts_, std::move(connection));
  }

  static PushOutcome Failed(std::string_view prefix, const Error& error) {
    // The log is prefix, error text and line feed, and the error is carried so the caller sees the
    // failure.
    PushOutcome outcome{std::string(prefix) + error.text() + "\n", error};
    LogText(outcome.log);
    return outcome;
  }

  // The bill open on the table; fails when none is open ("bsData" absent or null).
  static ErrorOr<DeskPointInfo> GetPointInfo(HttpClient& client, std::string_view point_id) {
    // The table id is escaped as a query component before being appended after "pointId=".
    auto reply = client.Get(std::string(kTableBillPath) + EscapeQueryComponent(point_id));
    if (!reply) {
      LogLine("【天财】获取桌台信息失败 " + reply.error().text());
      return std::unexpected(reply.error());
    }
    auto bill = json::PickDecode<DeskPointInfo>(json::ParseLoose(reply->body), {"data", "bsData"});
    if (!bill) {
      LogLine("【天财】解析桌台信息失败 " + bill.error().text());
      return std::unexpected(bill.error());
    }
    return bill;
  }

  // A fresh order token; empty when the reply holds none.
  static ErrorOr<std::string> GetPosToken(HttpClient& client) {
    auto reply = client.Get(kOrderTokenPath);
    if (!reply) {
      LogLine("【天财】获取 token 信息失败 " + reply.error().text());
      return std::unexpected(reply.error());
    }
    // The token is the text at data.
    return json::PickText(json::ParseLoose(reply->body), {"data"});
  }

  const DriverInfo info_;
  const std::string config_;
  const HttpTimeouts timeouts_;
  mutable std::mutex connection_mutex_;
  std::shared_ptr<HttpClient> connection_;  // null until InitDrivesApp gets past decoding
};

}  // namespace

std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config) {
  // Uses default-constructed time-outs.
  return MakeDriver(std::move(info), std::move(config), HttpTimeouts{});
}

std::shared_ptr<DriverApp> MakeDriver(DriverInfo info, std::string config, HttpTimeouts timeouts) {
  return std::make_shared<DrivesCaiyin7>(std::move(info), std::move(config), timeouts);
}

}  // namespace pelora::drives::caiyin7
