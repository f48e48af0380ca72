#include "drives/caiyin7/caiyin7_records.h"

namespace pelora::drives::caiyin7 {

ErrorOr<Config> DecodeConfig(std::string_view text) { return json::Decode<Config>(text); }

std::string EmptyConfigText() { return json::EncodeText(Config{}); }

std::string TrimTrailingSlashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

}  // namespace pelora::drives::caiyin7
