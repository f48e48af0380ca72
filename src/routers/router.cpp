/*
 * Keeps every route in one vector in registration order and looks routes up by linear scan. Find
 * sees only exact routes and FindTree only tree routes, so the one vector serves both lookups.
 * Dispatch tries an exact match, then a tree prefix, then the path with its trailing slash added
 * or removed (answered by a redirect), and otherwise answers 404. RouteGroup stores no routes of
 * its own: it only prepends its prefix and calls Router::Add.
 */
#include "routers/router.h"

#include <fmt/format.h>

namespace pelora::server {

void Router::Add(std::string method, std::string path, std::string handler_name, Handler handler) {
  routes_.push_back(Route{std::move(method), std::move(path), std::move(handler_name), std::move(handler), false});
}

void Router::AddTree(std::string method, std::string prefix, std::string handler_name, Handler handler) {
  routes_.push_back(Route{std::move(method), std::move(prefix), std::move(handler_name), std::move(handler), true});
}

const Route* Router::Find(std::string_view method, std::string_view path) const {
  for (const Route& route : routes_) {
    // The first match wins, so a later route with the same method and path is never reached.
    if (!route.tree && route.method == method && route.path == path) return &route;
  }
  return nullptr;
}

const Route* Router::FindTree(std::string_view method, std::string_view path) const {
  for (const Route& route : routes_) {
    if (!route.tree || route.method != method || !path.starts_with(route.path)) continue;
    // The prefix must end at a segment boundary. With prefix "/static", both "/static" and
    // "/static/js/a.js" match, but "/staticx" does not, because the character after the prefix is
    // 'x' rather than '/'.
    if (path.size() == route.path.size() || path[route.path.size()] == '/') return &route;
  }
  return nullptr;
}

void Router::Dispatch(Context& context) const {
  const httplib::Request& request = context.request();
  const std::string& method = request.method;
  const std::string& path = request.path;
  if (const Route* route = Find(method, path)) {
    route->handler(context);
    return;
  }
  if (const Route* route = FindTree(method, path)) {
    route->handler(context);
    return;
  }
  std::string other;
  // Builds the twin path: "/api/app/" becomes "/api/app" and "/api/app" becomes "/api/app/". A
  // lone "/" is too short to trim, so it becomes "//".
  if (path.size() > 1 && path.ends_with('/')) {
    other = path.substr(0, path.size() - 1);
  } else {
    other = path + "/";
  }
  // Only exact routes are tried for the twin, so a tree route is never the target of this
  // redirect.
  if (Find(method, other) != nullptr) {
    std::string location = other;
    std::string_view query = context.RawQuery();
    if (!query.empty()) location += "?" + std::string(query);
    context.Redirect(method == "GET" ? 301 : 307, location);
    return;
  }
  context.Text(404, kNotFoundText);
}

std::vector<std::string> Router::Listing() const {
  std::vector<std::string> lines;
  for (const Route& route : routes_) {
    // The format pads the method to 6 columns and the path to 32 columns; longer values are
    // printed in full.
    std::string path = route.tree ? route.path + "/*filepath" : route.path;
    lines.push_back(fmt::format("{:<6} {:<32} --> {}", route.method, path, route.handler_name));
  }
  return lines;
}

void RouteGroup::Get(std::string_view path, std::string handler_name, Handler handler) const {
  router_.Add("GET", prefix_ + std::string(path), std::move(handler_name), std::move(handler));
}

void RouteGroup::Post(std::string_view path, std::string handler_name, Handler handler) const {
  router_.Add("POST", prefix_ + std::string(path), std::move(handler_name), std::move(handler));
}

}  // namespace pelora::server
