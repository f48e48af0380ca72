/*
 * Decides whether a request may reach its handler: the Host header must be an IP literal or one of
 * a lower-cased name list, and a POST under /api must carry an Origin equal to the request's own
 * origin. IsIpv4Literal and IsIpv6Literal check only the written syntax; no name is resolved. The
 * name list is built once by the constructor, from the machine's host name and, through
 * FromEnvironment, PELORA_ALLOWED_HOSTS, and is only read afterwards.
 */
#include "routers/request_guard.h"

#include <algorithm>
#include <cctype>

#include "base/os.h"

namespace pelora::server {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "http://Host:80" and "host" name the same origin; compare without the default port.
std::string NormalisedAuthority(std::string_view authority) {
  std::string lower = Lower(authority);
  // Only ":80" is stripped, so "Host:80" and "host" both become "host", while "host:8091" keeps
  // its port.
  if (lower.ends_with(":80")) lower.resize(lower.size() - 3);
  return lower;
}

}  // namespace

bool IsIpv4Literal(std::string_view text) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Each part must be one to three digits worth at most 255, so an empty part as in "1..2.3" or
    // a part of "256" fails.
    if (!AllDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool IsIpv6Literal(std::string_view text) {
  size_t zone = text.find('%');
  if (zone != std::string_view::npos) {
    if (zone + 1 >= text.size()) return false;
    text = text.substr(0, zone);
  }
  if (text.size() < 2) return false;
  // an embedded IPv4 tail ("::ffff:1.2.3.4")
  size_t last_colon = text.rfind(':');
  if (last_colon == std::string_view::npos) return false;
  std::string_view tail = text.substr(last_colon + 1);
  int max_groups = 8;
  std::string_view head = text;
  // With a dotted tail, the last two groups are written as an IPv4 address, so at most six hex
  // groups may come before it.
  if (tail.find('.') != std::string_view::npos) {
    if (!IsIpv4Literal(tail)) return false;
    head = text.substr(0, last_colon + 1);
    if (head.ends_with("::")) {
      // fine: "::1.2.3.4"
    } else {
      head.remove_suffix(1);
    }
    max_groups = 6;
  }
  size_t double_colon = head.find("::");
  if (double_colon != std::string_view::npos && head.find("::", double_colon + 1) != std::string_view::npos) return false;
  int groups = 0;
  size_t start = 0;
  while (start <= head.size()) {
    size_t colon = head.find(':', start);
    std::string_view group = head.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!group.empty()) {
      if (group.size() > 4 || !std::all_of(group.begin(), group.end(), [](unsigned char c) { return std::isxdigit(c); })) {
        return false;
      }
      ++groups;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Without "::" every group must be written, as the eight in "1:2:3:4:5:6:7:8"; with it at least
  // one group is implied, so "::1" passes with one group out of eight.
  if (double_colon == std::string_view::npos) return groups == max_groups;
  return groups < max_groups;
}

RequestGuard::RequestGuard(std::string host_name, std::vector<std::string> extra_hosts) {
  names_.push_back("localhost");
  if (!host_name.empty()) names_.push_back(Lower(host_name));
  for (const std::string& name : extra_hosts) {
    std::string_view trimmed = Trim(name);
    if (!trimmed.empty()) names_.push_back(Lower(trimmed));
  }
}

RequestGuard RequestGuard::FromEnvironment() {
  std::vector<std::string> extra;
  if (auto list = os::GetEnv("PELORA_ALLOWED_HOSTS")) {
    size_t start = 0;
    // Splits on every comma, keeping empty pieces such as the one in "a,,b" or an empty variable;
    // the constructor trims these and drops them.
    while (start <= list->size()) {
      size_t comma = list->find(',', start);
      if (comma == std::string::npos) comma = list->size();
      extra.push_back(list->substr(start, comma - start));
      start = comma + 1;
    }
  }
  return RequestGuard(os::HostName(), std::move(extra));
}

bool RequestGuard::HostAllowed(std::string_view host_header) const {
  std::string_view host = Trim(host_header);
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    // After the bracket only nothing, or ':' followed by digits, may come: "[::1]:8091" passes,
    // while "[::1]:" and "[::1]x" are refused.
    if (!rest.empty() && !(rest.front() == ':' && AllDigits(rest.substr(1)))) return false;
    return IsIpv6Literal(host.substr(1, close - 1));
  }
  // The last colon splits off the port, so an unbracketed IPv6 address such as "::1" leaves the
  // host ":" and is refused, and "host:" is refused because an empty port is not all digits.
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!AllDigits(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  if (host.ends_with('.')) host.remove_suffix(1);  // "localhost." is the same name
  if (host.empty()) return false;
  if (IsIpv4Literal(host)) return true;
  std::string lower = Lower(host);
  return std::find(names_.begin(), names_.end(), lower) != names_.end();
}

std::optional<std::string> RequestGuard::Check(const httplib::Request& request) const {
  if (request.has_header("Host") && !HostAllowed(request.get_header_value("Host"))) {
    return "host not allowed";
  }
  bool under_api = request.path == "/api" || request.path.starts_with("/api/");
  if (request.method == "POST" && under_api && request.has_header("Origin")) {
    std::string origin = Lower(Trim(request.get_header_value("Origin")));
    std::string own = "http://" + NormalisedAuthority(Trim(request.get_header_value("Host")));
    // Only http origins are normalised; an https or "null" Origin stays as sent, never equals the
    // http own origin, and is refused.
    if (origin.starts_with("http://")) origin = "http://" + NormalisedAuthority(origin.substr(7));
    if (!origin.empty() && origin != own) return "cross-origin request refused";
  }
  return std::nullopt;
}

}  // namespace pelora::server
