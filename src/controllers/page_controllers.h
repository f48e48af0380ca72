// The page controllers: GET /, /install, /manage and the probe /test.
//
// Whether the service counts as installed is read from the configuration record "DriverApp": it is
// installed once that record holds a non-empty text (a POS driver was chosen). A store error counts
// as not installed, so a broken store leads the merchant to the install wizard.
//
// Stateless apart from the shared AppContext; any number of requests may run at once.
#pragma once

#include <string>
#include <string_view>

#include "controllers/app_context.h"
#include "routers/http_context.h"

namespace pelora::controllers {

// The page text of a template: the document less every HTML comment ("<!-- ... -->"; an unclosed
// comment runs to the end).
std::string RenderPage(std::string_view page_template);

// Whether "DriverApp" holds a non-empty text.
bool IsInstalled(const AppContext& app);

class IndexController {
 public:
  explicit IndexController(const AppContext& app) : app_(app) {}
  // Installed: the console page; else 302 to "/install".
  void Index(server::Context& context) const;

 private:
  const AppContext& app_;
};

class InstallController {
 public:
  explicit InstallController(const AppContext& app) : app_(app) {}
  // Installed: 302 to "/"; else the install page.
  void Index(server::Context& context) const;
  // GET /test: prints "测试模式: " + the query's "method" and answers {"status":...}.
  void Test(server::Context& context) const;

 private:
  const AppContext& app_;
};

class ManageController {
 public:
  // The console page, whatever the installed state.
  void Index(server::Context& context) const;
};

}  // namespace pelora::controllers
