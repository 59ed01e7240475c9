// The limits of the drawing services, gathered in one table.
#pragma once

#include <cstdint>

namespace twgdi {

// The largest bitmap made, in bytes of pixels and in pixels along a side; larger gives null.
constexpr int64_t kMaxBitmapBytes = int64_t(1) << 29;
constexpr int kMaxBitmapSide = 1 << 16;
// The largest device-independent bitmap read or written, in pixels along a side and in bytes
// of its rows; larger is refused.
constexpr int64_t kMaxDibSide = int64_t(1) << 24;
constexpr int64_t kMaxDibBytes = int64_t(1) << 31;

}  // namespace twgdi
