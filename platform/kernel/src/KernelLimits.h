// The limits of the kernel services, gathered in one table.
#pragma once

#include <cstddef>

#include <tw/windef.h>

namespace twk {

// A profile (.ini) file is read this far; the rest of a larger one is not seen.
constexpr size_t kMaxProfileBytes = 16u << 20;
// The most modules loaded at once (module handles are 0x10000000 plus the id in the high word).
constexpr DWORD kMaxModuleId = 0x6FFF;

}  // namespace twk
