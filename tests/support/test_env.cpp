#include "support/test_env.h"

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>

#include <httplib.h>

namespace pelora::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device seed;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          ("pelora-test-" + std::to_string(stamp) + "-" + std::to_string(seed()) + "-" +
           std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int FreePort() {
  httplib::Server probe;
  int port = probe.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("no free port on 127.0.0.1");
  return port;  // the probe closes its socket when it goes out of scope
}

}  // namespace pelora::testing
