// Submission of stored platform orders to the POS through the current driver.
//
// Push status of an order: 0 stored, 1 claimed by a push run, 2 done (the POS accepted it, or no
// line could be sent), -1 failed. The push log only grows: every submission appends to it.
//
// Thread-safety: both functions may run concurrently (overlapping poll runs, the retry of the
// Admin API). The claim 0 -> 1 is one conditional update, so overlapping runs never push one order
// twice. No store connection or lock is held while the POS is being called: a submission reads
// first, calls the driver, then writes its outcome in one transaction.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "drives/apps/current_driver.h"
#include "models/store.h"

namespace pelora::drives {

inline constexpr int64_t kPushStored = 0;
inline constexpr int64_t kPushClaimed = 1;
inline constexpr int64_t kPushDone = 2;
inline constexpr int64_t kPushFailed = -1;

inline constexpr std::string_view kNoOrdersWaiting = "orders less than 1";
inline constexpr std::string_view kDeviceNotBound = "该设备暂未绑定桌台。";
inline constexpr std::string_view kNoCurrentDriver = "驱动程序未配置。";

// Pushes every order at status 0, oldest first, claiming each before its submission. Fails with the
// store's error when the orders cannot be read, and with "orders less than 1" when none waits.
Status SyncPushOrders(models::Store& store, const CurrentDriver& current);

// Submits the order with local id `order_id` to the current driver and records the outcome in the
// order's push status and push log. Works for an order in any state (the retry does not claim).
void SubmitOrder(models::Store& store, const CurrentDriver& current, int64_t order_id);

}  // namespace pelora::drives
