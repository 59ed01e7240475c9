// LZW decoder for GIF image data (codes least significant bit first) and TIFF strips
// (most significant bit first, code width growing one code early).
#pragma once

#include <cstdint>

#include "codecs/MlwCompression.h"

class MlwLzw : public MlwCompression {
 public:
  enum Mode { kGif = 0, kTiff = 1 };
  enum { kMaxCodes = 4096, kMaxWidth = 12 };
  // A string is kept as a chain of pieces of this many bytes, written eight at a time.
  enum { kPieceBytes = 8 };

  // A minimum code size outside 1 to 11 gives an invalid decoder; with 9 to 11 only the roots
  // 0 to 255 (byte values) decode.
  MlwLzw(int rowLength, int mode, int minimumCodeSize);
  ~MlwLzw() override;

  void Decompress(const unsigned char* data, unsigned length) override;

  int GetCodeWidth() const { return m_codeWidth; }
  int GetNextFreeCode() const { return m_nextFree; }

 private:
  void Reset();
  template <bool kMsbFirst>
  void Decode(const unsigned char* data, unsigned length);
  // Writes the string of code into out; up to kPieceBytes - 1 bytes after its end are
  // overwritten too.
  void WriteString(int code, unsigned char* out) const;
  // Puts a string that may not fit before the end of the row: through the stack.
  void PutLong(int code, bool repeatFirst);

  int m_minCodeSize;
  int m_clearCode;
  int m_codeWidth;
  int m_widthLimit;
  int m_nextFree;
  int m_previousCode;  // -1 none
  int m_mode;
  int m_early;  // 1 in TIFF mode: the width grows one code early, table ends at 4094

  // Bits read but not yet used as a code: the low m_bitCount bits; in TIFF mode the oldest
  // bit is the highest of them.
  uint64_t m_bitBuffer;
  int m_bitCount;

  // Every string is the string of its prefix (a whole number of pieces) followed by its
  // own piece of 1 to kPieceBytes bytes: the last ((length - 1) % kPieceBytes) + 1 bytes,
  // as they lie in memory, the bytes after them zero. A whole word, so that a piece written
  // just before is read back without waiting for byte stores.
  // The lengths (which place the next string) sit apart from the pieces so that they stay
  // in the nearest cache.
  uint64_t m_piece[kMaxCodes];
  uint16_t m_prefix[kMaxCodes];
  uint16_t m_length[kMaxCodes];      // bytes in the string
  unsigned char m_first[kMaxCodes];  // first byte of the string
  unsigned char m_stack[kMaxCodes + 2 * kPieceBytes];
};
