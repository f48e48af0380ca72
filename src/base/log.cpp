/*
 * Sends every log line through one process-wide mutex: the line feed is appended first, then the
 * whole line goes out in a single fwrite and is flushed before the lock is released, so output
 * from different threads never mixes inside a line.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace pelora {
namespace {

std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteWhole(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::lock_guard lock(OutputMutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void LogLine(std::string_view line) { WriteWhole(stdout, line); }

void LogError(std::string_view text) { WriteWhole(stderr, text); }

}  // namespace pelora
