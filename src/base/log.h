// Plain log lines. Each line is written whole and flushed at once, because standard output is
// often a file or a pipe and the process may be ended from outside at any moment.
// Thread-safe: lines from different threads never interleave.
#pragma once

#include <string_view>

namespace pelora {

// Writes `line` and a line feed to standard output.
void LogLine(std::string_view line);

// Writes `text` (which may span lines) and a line feed to standard error.
void LogError(std::string_view text);

}  // namespace pelora
