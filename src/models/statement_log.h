// The statement log: one line on standard output for each statement that failed, each one-row
// lookup that found nothing, and each statement slower than kSlowStatement.
//
// Line layout:  <file:line> <error or "SLOW SQL >= 200ms"> [<ms>ms] [rows:<n>] <SQL with arguments>
// The file is shown below src/ ("models/config_records.cpp:31"). Coloured only when standard
// output is a console. Thread-safe (lines go through LogLine).
#pragma once

#include <chrono>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace pelora::models {

inline constexpr std::chrono::milliseconds kSlowStatement{200};

// "models/store.cpp:12" for a place in /any/where/src/models/store.cpp.
std::string ShortPlace(const std::source_location& where);

// Formats one line (without colour when `colour` is false).
std::string FormatStatementLine(std::string_view place, std::string_view problem, double elapsed_ms,
                                int64_t rows, std::string_view sql, bool colour);

// Logs the statement when it failed (`error` non-empty) or ran slower than kSlowStatement.
void LogStatement(const std::source_location& where, std::string_view error, double elapsed_ms,
                  int64_t rows, std::string_view sql);

}  // namespace pelora::models
