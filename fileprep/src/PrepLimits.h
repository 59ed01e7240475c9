// The limits of a site preparation, gathered in one table.
#pragma once

#include <cstddef>
#include <cstdint>

// The most files a site may hold; one more is refused with PrepTooLarge.
constexpr int kMaxSiteFiles = 1000;
// The most bytes the files of a site may hold in all; more is refused with PrepTooLarge.
constexpr uint64_t kMaxSiteBytes = 100000000;
// The most threads that read files ahead of the checksum pass.
constexpr int kMostReadAheadWorkers = 4;
// A site of fewer files than this and fewer bytes than the next is summed on the scanning
// thread alone (starting workers would cost more than they save).
constexpr size_t kLeastFilesForReadAhead = 64;
constexpr uint64_t kLeastBytesForReadAhead = 4 * 1024 * 1024;
