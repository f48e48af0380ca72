/*
 * Decides which statements get a log line and formats it. LogStatement drops fast successful
 * statements and turns a slow one into a "SLOW SQL" problem text. It then hands the line from
 * FormatStatementLine to LogLine, coloured only when stdout is a console.
 */
#include "models/statement_log.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/log.h"
#include "base/os.h"

namespace pelora::models {
namespace {

// ANSI escape codes; kReset follows each coloured part of the line.
constexpr const char* kReset = "\033[0m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kRed = "\033[31;1m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kBlue = "\033[34;1m";

}  // namespace

std::string ShortPlace(const std::source_location& where) {
  std::string_view file = where.file_name();
  size_t cut = file.rfind("/src/");
  if (cut == std::string_view::npos) cut = file.rfind("\\src\\");
  if (cut != std::string_view::npos) {
    file.remove_prefix(cut + 5);
  } else if (size_t slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  return fmt::format("{}:{}", file, where.line());
}

std::string FormatStatementLine(std::string_view place, std::string_view problem, double elapsed_ms,
                                int64_t rows, std::string_view sql, bool colour) {
  if (!colour) return fmt::format("{} {} [{:.3f}ms] [rows:{}] {}", place, problem, elapsed_ms, rows, sql);
  return fmt::format("{}{}{} {}{}{} {}[{:.3f}ms]{} {}[rows:{}]{} {}", kGreen, place, kReset, kRed, problem,
                     kReset, kYellow, elapsed_ms, kReset, kBlue, rows, kReset, sql);
}

void LogStatement(const std::source_location& where, std::string_view error, double elapsed_ms,
                  int64_t rows, std::string_view sql) {
  std::string slow;
  // `slow` owns the text that the string_view `error` then points at, which is why it is declared
  // outside the if. A success taking exactly kSlowStatement is not logged.
  if (error.empty()) {
    if (elapsed_ms <= double(kSlowStatement.count())) return;
    slow = fmt::format("SLOW SQL >= {}ms", kSlowStatement.count());
    error = slow;
  }
  LogLine(FormatStatementLine(ShortPlace(where), error, elapsed_ms, rows, sql, os::IsConsole(stdout)));
}

}  // namespace pelora::models
