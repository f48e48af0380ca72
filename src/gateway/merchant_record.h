// The stored form of the merchant's credentials (configuration record "MerchantInfo").
//
// The record is the JSON object of one MerchantInfo with its five keys in order; `secret` and `token`
// are sealed (base/secrets.h) so that no credential lies in the database in the clear. Records
// written in plain text by older installs are still read. Thread-safe: pure functions over secrets.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "gateway/platform_records.h"

namespace pelora::gateway {

// The text to store; fails (and nothing should be stored) when sealing fails.
ErrorOr<std::string> EncodeMerchantRecord(const MerchantInfo& info);

// Reads a stored record back, opening sealed values; fails on text that does not decode.
ErrorOr<MerchantInfo> DecodeMerchantRecord(std::string_view stored);

}  // namespace pelora::gateway
