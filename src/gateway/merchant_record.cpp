/*
 * Seals secret and token before encoding and opens them after decoding; the other fields pass
 * through as given.
 */
#include "gateway/merchant_record.h"

#include "base/secrets.h"

namespace pelora::gateway {

ErrorOr<std::string> EncodeMerchantRecord(const MerchantInfo& info) {
  MerchantInfo stored = info;
  // A sealing failure returns before anything is encoded, so no partial record is produced.
  stored.secret = TRY(secrets::Seal(info.secret));
  stored.token = TRY(secrets::Seal(info.token));
  return json::EncodeText(stored);
}

ErrorOr<MerchantInfo> DecodeMerchantRecord(std::string_view stored) {
  MerchantInfo info = TRY(json::Decode<MerchantInfo>(stored));
  info.secret = TRY(secrets::Open(info.secret));
  info.token = TRY(secrets::Open(info.token));
  return info;
}

}  // namespace pelora::gateway
