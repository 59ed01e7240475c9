// The limits of the publishing engine, gathered in one table. The reply time limit and the
// time it has to quit, which the bridge shares, are in publishing.h.
#pragma once

#include <cstdint>

// A preparation of the largest site (1000 files, 100 MB) takes seconds; this is a bound
// for a bridge that stopped answering, not an expected time.
constexpr uint32_t kPrepareTimeoutMs = 10 * 60 * 1000;
// How often a preparation request the bridge refuses as busy is sent again (5 ms apart).
constexpr int kPrepRequestAttempts = 1000;
// How often a put whose failure is transient is tried in all.
constexpr int kPutAttempts = 3;
// The time a connection to a server may take to be made, in seconds.
constexpr long kConnectTimeoutSeconds = 30;
// The longest a server may take to answer a command, in seconds.
constexpr long kServerResponseTimeoutSeconds = 60;
// A transfer slower than a byte a second for this long is given up, in seconds.
constexpr long kLowSpeedTimeSeconds = 60;
