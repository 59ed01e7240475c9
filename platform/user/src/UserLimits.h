// The limits of the window and message services, gathered in one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twu {

// The largest message payload that crosses to another process (a WM_COPYDATA block, a text);
// a larger one is not sent.
constexpr uint32_t kMaxPayload = 64u << 20;
// The most connections the message service holds open at once; more are refused.
constexpr size_t kMaxConns = 4096;
// The most idle connections to other processes a thread keeps for reuse.
constexpr size_t kMaxIdleConns = 16;
// A message from another process that makes no progress this long is dropped
// (TIDEWELL_SEND_STALL_MS sets another time).
constexpr int64_t kDefaultStallMs = 5000;
// The message service looks round on its own after sleeping this long
// (TIDEWELL_SERVICE_IDLE_MS sets another time).
constexpr int kDefaultServiceIdleMs = 1000;

}  // namespace twu
