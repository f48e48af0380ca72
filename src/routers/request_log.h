// The texts the HTTP engine writes about requests: the one-line request log (standard output) and the
// report of a handler failure (standard error). Pure formatting; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace pelora::server {

struct RequestLogEntry {
  std::chrono::system_clock::time_point time;
  int status = 0;
  std::chrono::nanoseconds latency{0};
  std::string client_ip;
  std::string method;
  std::string path;  // without the query string, so credentials in a query never reach the log
  std::vector<std::string> errors;
};

// "2006/01/02 - 15:04:05 | 200 |   1.234ms |       127.0.0.1 | GET     \"/install\"" and, when the
// handler attached error texts, " | " and the texts joined by "; ". Control characters and quotes in
// the path are escaped so a crafted path cannot forge a log line. `colour` adds ANSI colours to the
// status and the method.
std::string FormatRequestLogLine(const RequestLogEntry& entry, bool colour);

// The report of an exception that escaped a handler: the time, the failure text, the request line
// (its query left out: it may hold credentials) and the headers (Authorization's value as "*").
std::string FormatFailureReport(std::chrono::system_clock::time_point time, const httplib::Request& request,
                                std::string_view failure);

// "1.5µs", "12.345ms", "2.000s".
std::string FormatLatency(std::chrono::nanoseconds latency);

}  // namespace pelora::server
