/*
 * Decodes the caiyin7 configuration text, and encodes a default Config as the empty configuration
 * template.
 */
#include "drives/caiyin7/caiyin7_records.h"

namespace pelora::drives::caiyin7 {

ErrorOr<Config> DecodeConfig(std::string_view text) { return json::Decode<Config>(text); }

std::string EmptyConfigText() { return json::EncodeText(Config{}); }

}  // namespace pelora::drives::caiyin7
