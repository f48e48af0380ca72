// The route table: routes by method and exact path, plus "tree" routes that serve every path below a
// prefix (the static files). Dispatch rules:
//   - an exact (method, path) route runs its handler;
//   - a tree route of that method whose prefix is the path or a parent of it runs its handler;
//   - a path that differs from a route of that method only by a trailing slash is redirected to the
//     route's path (301 for GET, 307 for other methods; the query string is kept);
//   - anything else, a known path with a method that has no route included, gets 404 with the
//     plain-text body "404 page not found".
//
// Routes are added during start-up only; Dispatch is then safe from many threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "routers/http_context.h"

namespace pelora::server {

using Handler = std::function<void(Context&)>;

struct Route {
  std::string method;
  std::string path;          // a tree route's prefix is shown as "<prefix>/*filepath"
  std::string handler_name;  // shown in the start-up listing
  Handler handler;
  bool tree = false;
};

class Router {
 public:
  void Add(std::string method, std::string path, std::string handler_name, Handler handler);

  // Serves `prefix` and every path below it ("/static", "/static/", "/static/js/a.js").
  void AddTree(std::string method, std::string prefix, std::string handler_name, Handler handler);

  // Runs the matching handler or answers the redirect / 404 described above.
  void Dispatch(Context& context) const;

  // Every route in registration order.
  const std::vector<Route>& routes() const { return routes_; }

  // The start-up listing: one line per route, "METHOD  path  --> handler".
  std::vector<std::string> Listing() const;

 private:
  const Route* Find(std::string_view method, std::string_view path) const;
  const Route* FindTree(std::string_view method, std::string_view path) const;

  std::vector<Route> routes_;
};

// Adds routes below a common prefix: RouteGroup(router, "/api").Group("/app").Post(...).
class RouteGroup {
 public:
  RouteGroup(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
  RouteGroup Group(std::string_view path) const { return RouteGroup(router_, prefix_ + std::string(path)); }
  void Get(std::string_view path, std::string handler_name, Handler handler) const;
  void Post(std::string_view path, std::string handler_name, Handler handler) const;

 private:
  Router& router_;
  std::string prefix_;
};

inline constexpr std::string_view kNotFoundText = "404 page not found";

}  // namespace pelora::server
