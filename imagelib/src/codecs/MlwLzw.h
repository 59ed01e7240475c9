// LZW decoder for GIF image data (codes least significant bit first) and TIFF strips
// (most significant bit first, code width growing one code early).
#pragma once

#include <cstdint>

#include "codecs/MlwCompression.h"

class MlwLzw : public MlwCompression {
 public:
  enum Mode { kGif = 0, kTiff = 1 };
  enum { kMaxCodes = 4096, kMaxWidth = 12 };

  // A minimum code size outside 1 to 8 (roots must be byte values) gives an invalid decoder.
  MlwLzw(int rowLength, int mode, int minimumCodeSize);
  ~MlwLzw() override;

  void Decompress(const unsigned char* data, unsigned length) override;

  int GetCodeWidth() const { return m_codeWidth; }
  int GetNextFreeCode() const { return m_nextFree; }

 private:
  void Reset();
  // Decodes one code; false once decoding has stopped (end code or bad code).
  bool DecodeCode(int code);

  int m_minCodeSize;
  int m_clearCode;
  int m_codeWidth;
  int m_widthLimit;
  int m_nextFree;
  int m_firstByte;     // first byte of the string decoded last, -1 none
  int m_previousCode;  // -1 none
  int m_mode;
  int m_early;  // 1 in TIFF mode: the width grows one code early, table ends at 4094

  // Bits read but not yet used as a code; in TIFF mode the oldest bit is the highest.
  uint32_t m_bitBuffer;
  int m_bitCount;

  unsigned char m_stack[kMaxCodes];
  unsigned char m_suffix[kMaxCodes];
  uint16_t m_prefix[kMaxCodes];
  uint16_t m_length[kMaxCodes];  // bytes in each code's string
};
