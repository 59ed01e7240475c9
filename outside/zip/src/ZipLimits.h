// The limits of packing and unpacking, gathered in one table.
#pragma once

#include <cstdint>

// What one unpack may write in all, in bytes, unless TIDEWELL_UNZIP_LIMIT says otherwise: a
// hundred times the most a site preparation packs.
constexpr uint64_t kDefaultUnpackLimit = 100ull * 100000000ull;
// What the entries deflated ahead of the writer may hold at once.
constexpr uint64_t kDeflateAheadBudget = 128u << 20;
// The largest file deflated ahead whole in memory; a larger one is streamed by the writer.
constexpr uint64_t kLargestHeldEntry = 16u << 20;
// The largest buffer kept for later entries once its entry is done.
constexpr uint64_t kLargestKeptBuffer = 4u << 20;
// What the output buffers handed back for later entries may hold in all.
constexpr uint64_t kSpareBufferLimit = 16u << 20;
