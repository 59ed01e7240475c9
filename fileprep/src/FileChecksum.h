// The byte sum of one file, with a progress tick per 157 whole 64-byte blocks.
#pragma once

#include <cstdint>

#include "PathName.h"

class CFolderScanner;

class CFileChecksum {
 public:
  explicit CFileChecksum(CFolderScanner* owner) : m_pOwner(owner), m_nTickBytes(0) {}

  // The read size of SumFile: 256 KB were slower (out of the second-level cache).
  static constexpr uint32_t kReadSize = 64 * 1024;

  // Sums the file in 64 KB reads; false for an empty path, a file that cannot be
  // opened, or a read failure.
  bool SumFile(const CPathName& path, int32_t* sum);
  // The same through the caller's buffer, whose size is a whole number of 64-byte blocks.
  bool SumFile(const CPathName& path, int32_t* sum, uint8_t* buffer, uint32_t size);
  // The sum of the bytes as unsigned 8-bit values, wrapping at 32 bits.
  uint32_t AddBytes(const uint8_t* bytes, uint32_t count);

  CFolderScanner* m_pOwner;
  int m_nTickBytes;
  // The ticks reached so far, whether or not there is an owner to tell, so that a file
  // summed away from its owner can be reported to it afterwards.
  uint32_t m_nTicks = 0;
};
