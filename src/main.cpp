// driver_x64: the merchant-side bridge between the Pelora e-menu platform and the restaurant's POS.
// No arguments; state lives in "database.db" in the working folder.
#include <cstdlib>

#include "base/log.h"
#include "routers/service.h"

int main() {
  using pelora::server::Service;
  auto service = Service::Open(pelora::server::ServiceOptions::FromEnvironment());
  if (!service) {
    pelora::LogLine("failed to connect database");
    return 2;
  }
  if (auto listening = (*service)->Listen(); !listening) {
    // a port that is taken is a failed start, reported as one
    pelora::LogLine("[ERROR] " + listening.error().text());
    return 1;
  }
  (*service)->Serve();
  return 0;
}
