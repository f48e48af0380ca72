/*
 * Serves the HTML pages and the /test probe: the index and install handlers check IsInstalled,
 * which reads the DriverApp record from the shared store, then either redirect or send a template
 * stripped of HTML comments by RenderPage. The probe logs its method parameter through
 * PrintableLine so that control bytes cannot split the log line.
 */
#include "controllers/page_controllers.h"

#include "base/log.h"
#include "models/config_records.h"
#include "routers/embedded_assets.h"

namespace pelora::controllers {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";

void SendPage(server::Context& context, std::string_view page_template) {
  context.response().status = 200;
  context.response().set_content(RenderPage(page_template), kHtml);
}

// A query value may hold line breaks; escaped, it cannot forge further log lines.
std::string PrintableLine(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // Bytes below 0x20 and DEL become \x and two hex digits, so a newline (0x0a) prints as \x0a;
    // bytes 0x80 and up pass through unchanged.
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::string RenderPage(std::string_view page_template) {
  std::string page;
  size_t at = 0;
  while (at < page_template.size()) {
    size_t open = page_template.find("<!--", at);
    if (open == std::string_view::npos) {
      page.append(page_template.substr(at));
      break;
    }
    page.append(page_template.substr(at, open - at));
    // The search for the end starts past the four opener bytes, so "<!-->" does not close itself;
    // e.g. "a<!--b-->c" appends "a", moves past "-->", then appends "c", giving "ac".
    size_t close = page_template.find("-->", open + 4);
    // No closing marker: everything from the opener on is dropped.
    if (close == std::string_view::npos) break;
    at = close + 3;
  }
  return page;
}

bool IsInstalled(const AppContext& app) {
  if (!app.store) return false;
  auto driver = models::GetConfigData(*app.store, models::kDriverAppRecord);
  // A failed read yields no value and counts as not installed, as does an empty record.
  return driver.has_value() && !driver->empty();
}

void IndexController::Index(server::Context& context) const {
  if (!IsInstalled(app_)) return context.Redirect(302, "/install");
  SendPage(context, assets::ManageTemplate());
}

void InstallController::Index(server::Context& context) const {
  if (IsInstalled(app_)) return context.Redirect(302, "/");
  SendPage(context, assets::InstallTemplate());
}

void InstallController::Test(server::Context& context) const {
  httplib::Response& response = context.response();
  // A badly encoded query still gets the plain body, but with status 400.
  if (!server::IsWellEncoded(context.RawQuery())) {
    // the probe's parameter cannot be read: 400, and the plain answer all the same
    response.status = 400;
    response.set_content(R"({"status":"ok"})", kJson);
    return;
  }
  std::string method = context.Query("method");
  LogLine("测试模式: " + PrintableLine(method));
  response.status = 200;
  if (method == "getPlatformList") {
    response.set_content(R"({"status":"获取餐台列表数据成功！"})", kJson);
  } else {
    response.set_content(R"({"status":"ok"})", kJson);
  }
}

// No installed check here, unlike the other two page handlers.
void ManageController::Index(server::Context& context) const { SendPage(context, assets::ManageTemplate()); }

}  // namespace pelora::controllers
