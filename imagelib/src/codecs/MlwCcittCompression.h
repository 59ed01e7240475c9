// CCITT bi-level decoder for TIFF compressions 2 (Modified Huffman), 3 (T.4, one- and
// two-dimensional rows) and 4 (T.6). Rows leave as one bit per pixel, first pixel in the
// most significant bit, 1 for a black run. Decoding is row-atomic: when a piece ends inside
// a row, the bytes since the last completed step are kept and the row is decoded again
// once the next piece has been appended.
#pragma once

#include <cstdint>

#include "codecs/MlwCompression.h"

class MlwCcittCompression : public MlwCompression {
 public:
  // fillOrder 1: the bits of each input byte are read from the most significant down; any
  // other value: from the least significant up. rowsPerStrip is the number of rows of the
  // strip; for compression 3 no end-of-line code is looked for after the last of them. A
  // value below 1 means no limit.
  MlwCcittCompression(int pixelsPerRow, int compression, int t4Options, int fillOrder, int rowsPerStrip);
  ~MlwCcittCompression() override;

  void Decompress(const unsigned char* data, unsigned length) override;

  int RowsDecoded() const { return m_rowsDecoded; }
  // Bytes carried over to the next call: at most MaxKeptBytes().
  unsigned KeptBytes() const { return m_workLength - m_keptStart; }
  unsigned MaxKeptBytes() const { return m_maxKept + 2; }

 private:
  enum Result { kOk = 0, kEnded = 1, kInvalid = 2 };
  enum Phase { kSeekEol = 0, kRow = 1 };

  // One row, from the current bit position. kEnded when the input ran out first.
  Result DecodeRow();
  Result DecodeRow1D();
  Result DecodeRow2D();
  Result ReadRun(int black, long long* run);
  Result ReadMode(int* mode);
  // Sets the pixels from..to-1 (black run).
  void SetBlack(int from, int to);
  bool AddChange(int position);
  // Invalid data: decoding stops for good and the working input is released.
  void Stop();
  uint32_t Peek32() const;

  int m_pixelsPerRow;
  int m_compression;
  int m_t4Options;
  int m_fillOrder;
  int m_rowsPerStrip;
  int m_twoD;  // two-dimensional coding in use (compression 4, or 3 with T4 options bit 0)
  int m_rowsDecoded = 0;
  int m_phase;
  int m_zeros = 0;  // 0 bits counted by the end-of-line search so far
  // A one-dimensional compression 3 strip is looked at once, at its start: without an
  // end-of-line code there its rows are decoded one after the other (m_noEol).
  int m_startChecked = 0;
  int m_noEol = 0;

  // Working input: the kept bytes followed by the current piece.
  unsigned char* m_work = nullptr;
  unsigned m_workLength = 0;
  unsigned m_workCapacity = 0;
  unsigned m_keptStart = 0;  // first byte kept for the next call
  unsigned m_keptBit = 0;    // bit of the first kept byte where decoding resumes
  unsigned m_maxKept;        // codes of one row beyond this many bytes are not a row
  uint64_t m_bit = 0;        // next bit of the working input
  uint64_t m_endBit = 0;
  uint64_t m_limitBit = 0;  // the current row's codes must end here at the latest

  // Changing elements: the positions where each run of a row ends (below pixels per row),
  // followed by three copies of pixels per row.
  int* m_reference = nullptr;
  int m_referenceCount = 0;
  int* m_coding = nullptr;
  int m_codingCount = 0;
  int m_changeCapacity;
};
