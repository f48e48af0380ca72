/*
 * Formats the two kinds of log text the engine writes: one request line per request, with optional
 * ANSI colours around the status and the method, and a multi-line report for a handler that threw.
 * Timestamps use the local time zone, written as year/month/day - hour:minute:second.
 */
#include "routers/request_log.h"

#include <cctype>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace pelora::server {
namespace {

std::string LocalStamp(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  return fmt::format("{:%Y/%m/%d - %H:%M:%S}", fmt::localtime(seconds));
}

std::string QuotePath(std::string_view path) {
  std::string out = "\"";
  // Quote and backslash are escaped and control bytes become \xNN (a newline prints as \x0a), so a
  // decoded path cannot break the line; bytes from 0x80 up pass through, keeping UTF-8 readable.
  for (unsigned char c : path) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string_view StatusColour(int status) {
  if (status >= 200 && status < 300) return "\033[97;42m";
  if (status >= 300 && status < 400) return "\033[90;47m";
  if (status >= 400 && status < 500) return "\033[90;43m";
  // Anything outside 200 to 499, 1xx included, gets the red band.
  return "\033[97;41m";
}

std::string_view MethodColour(std::string_view method) {
  if (method == "GET") return "\033[97;44m";
  if (method == "POST") return "\033[97;46m";
  if (method == "PUT") return "\033[90;43m";
  if (method == "DELETE") return "\033[97;41m";
  if (method == "PATCH") return "\033[97;42m";
  if (method == "HEAD") return "\033[97;45m";
  // Methods without a colour of their own get the reset sequence, so they print uncoloured.
  return "\033[0m";
}

constexpr std::string_view kReset = "\033[0m";

}  // namespace

std::string FormatLatency(std::chrono::nanoseconds latency) {
  double ns = static_cast<double>(latency.count());
  // Below one microsecond the integer count is printed; above it, one decimal for µs and three for
  // ms and s: 1500ns gives "1.5µs" and 2345678ns gives "2.346ms".
  if (ns < 1e3) return fmt::format("{}ns", latency.count());
  if (ns < 1e6) return fmt::format("{:.1f}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{:.3f}ms", ns / 1e6);
  return fmt::format("{:.3f}s", ns / 1e9);
}

std::string FormatRequestLogLine(const RequestLogEntry& entry, bool colour) {
  std::string status = fmt::format(" {:3} ", entry.status);
  std::string method = fmt::format(" {:<7} ", entry.method);
  if (colour) {
    // The colour wraps the padding as well, so the coloured band includes the spaces around the
    // value.
    status = std::string(StatusColour(entry.status)) + status + std::string(kReset);
    method = std::string(MethodColour(entry.method)) + method + std::string(kReset);
  }
  std::string line = fmt::format("{} |{}| {:>12} | {:>15} |{}{}", LocalStamp(entry.time), status,
                                 FormatLatency(entry.latency), entry.client_ip, method, QuotePath(entry.path));
  if (!entry.errors.empty()) {
    line += " | ";
    for (size_t i = 0; i < entry.errors.size(); ++i) {
      if (i > 0) line += "; ";
      line += entry.errors[i];
    }
  }
  return line;
}

std::string FormatFailureReport(std::chrono::system_clock::time_point time, const httplib::Request& request,
                                std::string_view failure) {
  std::string report = fmt::format("{} [Recovery] handler failed: {}\n", LocalStamp(time), failure);
  // the query may hold credentials (the merchant sign-in sends them there), so it is left out
  std::string_view target = request.target;
  // find returns npos when there is no '?', so substr keeps the whole target and has_query is
  // false.
  std::string_view path = target.substr(0, target.find('?'));
  bool has_query = path.size() < target.size();
  report += fmt::format("{} {}{} {}\n", request.method, path, has_query ? "?(query omitted)" : "", request.version);
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The Authorization header is masked whatever the case of its name; every other header value
    // is written as sent.
    report += name + ": " + (lower == "authorization" ? std::string("*") : value) + "\n";
  }
  return report;
}

}  // namespace pelora::server
