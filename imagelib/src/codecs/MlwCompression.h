// Row decompressor base: compressed bytes come in pieces of any size, complete rows of a
// fixed length leave one at a time through OutputRow.
#pragma once

class MlwCompression {
 public:
  explicit MlwCompression(int rowLength);
  virtual ~MlwCompression();

  MlwCompression(const MlwCompression&) = delete;
  MlwCompression& operator=(const MlwCompression&) = delete;

  // Consumes one piece of compressed data.
  virtual void Decompress(const unsigned char* data, unsigned length) = 0;
  // Receives the row buffer each time it holds a complete row. The buffer is lent for the
  // call only: the next bytes overwrite it. kRowSlack zero bytes follow the row, so the row
  // can be handed on to an owner that copies it in whole 32-bit words.
  virtual void OutputRow(unsigned char* row);
  static constexpr int kRowSlack = 4;

  // Append bytes to the current row, emitting every row that becomes full.
  void PutBytes(const unsigned char* data, unsigned length);
  void FillBytes(unsigned char value, unsigned count);

  int GetRowLength() const { return m_rowLength; }
  int IsEnd() const { return m_end; }
  int IsValid() const { return m_valid; }

 protected:
  int m_rowLength;
  int m_end;
  int m_valid;
  unsigned char* m_rowBuffer;
  int m_fill;
};
