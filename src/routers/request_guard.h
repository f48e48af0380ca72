// Browser protections for a service without login that listens on every interface.
//
//   - DNS rebinding: a request whose Host (port dropped) is not an IP literal (IPv4, or bracketed
//     IPv6), "localhost", this machine's host name, or one of the extra names given at start, is
//     refused. A request without Host passes (no browser sends one).
//   - Cross-site form posts: a POST under /api whose Origin names another origin than the request's
//     own ("http://" + Host) is refused before its handler runs. Requests without Origin pass.
//
// Immutable after construction; safe from many threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace pelora::server {

// Whether text is a dotted-quad IPv4 address ("127.0.0.1").
bool IsIpv4Literal(std::string_view text);

// Whether text is an IPv6 address as written inside brackets ("::1", "fe80::1%eth0").
bool IsIpv6Literal(std::string_view text);

class RequestGuard {
 public:
  // host_name: this machine's name; extra_hosts: further accepted names (case-insensitive).
  RequestGuard(std::string host_name, std::vector<std::string> extra_hosts);

  // The guard for this process: os::HostName() and PELORA_ALLOWED_HOSTS (comma-separated).
  static RequestGuard FromEnvironment();

  // The refusal text when the request must be refused (answer 403), nothing when it may pass.
  std::optional<std::string> Check(const httplib::Request& request) const;

 private:
  bool HostAllowed(std::string_view host_header) const;

  std::vector<std::string> names_;  // lower case
};

}  // namespace pelora::server
