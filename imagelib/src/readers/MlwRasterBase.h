// The base of every format reader: a state machine fed with pushed chunks. It keeps the
// bytes a handler could not use yet for the next chunk, assembles rows, and reports the
// header and each finished row to its owner (the dispatcher).
//
// A reader's ProcessData begins with BeginInput and runs the handler of its state while
// m_bytesLeft > 0. A handler that needs n bytes tests m_bytesLeft >= n first and otherwise
// calls KeepInput and returns. Final and error states call ClearInput.
#pragma once

#include <MlwTypes.h>

#include "store/MlwReason.h"
#include "store/MlwLimits.h"

class MlwRasterImage;

class MlwRasterBase {
 public:
  // Input that may wait for the next chunk; a handler that would keep more makes the
  // reader invalid.
  static constexpr unsigned kMaxKeptBytes = kMlwMaxKeptInputBytes;
  // Largest row the row builder assembles.
  static constexpr long long kMaxRowBufferBytes = kMlwMaxRowBytes;

  explicit MlwRasterBase(MlwRasterImage* owner);
  virtual ~MlwRasterBase();
  MlwRasterBase(const MlwRasterBase&) = delete;
  MlwRasterBase& operator=(const MlwRasterBase&) = delete;

  virtual int IsValid() { return m_valid; }
  virtual int IsDone() { return m_done; }
  virtual void ProcessData(const unsigned char* data, unsigned length) = 0;
  virtual int GetWidth() { return m_width; }
  virtual int GetHeight() { return m_height; }
  virtual int GetDepth() { return m_depth; }
  virtual int GetNumPalette() { return m_paletteCount; }
  virtual MlwColor* GetPalette() { return m_palette; }
  virtual int IsColor() { return m_color; }
  virtual int IsTopDown() { return m_topDown; }
  virtual int HasMask() { return m_hasMask; }
  virtual void CopyRow(unsigned char* destination, const unsigned char* source, unsigned length);
  virtual void CopyMaskRow(unsigned char* destination, const unsigned char* source, unsigned length);
  // Hands the assembled row to the owner and starts the next one.
  virtual void RowDone();

  // Input primitives. None fails: a read beyond the available input gives 0 bytes.
  void BeginInput(const unsigned char* data, unsigned length);
  unsigned char ReadByte();
  void SkipBytes(unsigned n);
  // order 0 big-endian, 2 as m_littleEndian says, anything else little-endian.
  unsigned ReadShort(int order);
  unsigned ReadLong(int order);
  // Copies up to count bytes (kept bytes first); returns how many were copied.
  unsigned ReadBytes(unsigned char* destination, unsigned count);
  void KeepInput();
  void ClearInput();

  // Signature test for the readers' IsX: the chunk's first byte must be there and match, and
  // each further byte of the signature is compared only when the chunk holds it.
  static int MatchesSignature(const unsigned char* data, unsigned length, const unsigned char* signature,
                              unsigned signatureLength);

  // Row builder.
  bool AllocRow();
  void PutRowBytes(const unsigned char* data, unsigned count);
  void FillRow(unsigned char value, unsigned count);
  void PutAllInput();

  MlwRasterImage* m_owner;
  int m_valid = 0;
  int m_done = 0;
  int m_width = 0;
  int m_height = 0;
  int m_depth = 0;
  int m_rowBytes = 0;
  int m_color = 0;
  int m_topDown = 1;
  int m_hasMask = 0;
  MlwColor* m_palette = nullptr;  // owned; allocate with new[]
  int m_paletteCount = 0;
  unsigned m_keptCount = 0;
  unsigned m_keptCapacity = 0;
  unsigned m_bytesLeft = 0;
  unsigned m_chunkBytesLeft = 0;
  unsigned m_keptBytesLeft = 0;
  unsigned char* m_kept = nullptr;
  const unsigned char* m_chunk = nullptr;
  const unsigned char* m_readPos = nullptr;
  int m_littleEndian = 1;
  unsigned char* m_rowBuffer = nullptr;
  unsigned char* m_rowWritePos = nullptr;
  unsigned m_rowBytesLeft = 0;
  unsigned m_rowBufferSize = 0;
  // Set when the input could not be kept (too large, or out of memory): every later call
  // sees no input at all.
  int m_inputFailed = 0;
  // Set by Refuse: the reader gave up on the file, for the reason given.
  int m_failed = 0;
  MlwReason m_reason;

  // Gives up on the file: not valid from now on, with the first reason given (a sentence
  // that names the format and what in the file is not read).
  // The name of the format being read ("BMP", "TIFF", ...), for reasons.
  const char* FormatName() const;
  void Refuse(DWORD code, const char* format, ...) __attribute__((format(printf, 3, 4)));

 protected:
  // Palette of count entries (count >= 0), zero-filled; false when it cannot be made.
  bool AllocPalette(int count);
};
