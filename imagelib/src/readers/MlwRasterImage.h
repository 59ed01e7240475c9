// The reader dispatcher: recognises the format by the first chunk's leading bytes, creates
// the reader and forwards every chunk to it. Its owner receives HeaderReady and AddRow.
#pragma once

#include <MlwTypes.h>

#include "store/MlwReason.h"

class MlwRasterBase;
struct MlwReaderEntry;

enum MlwDetectState : int {
  MlwDetectNothing = 0,  // nothing received yet
  MlwDetectChosen = 1,   // reader chosen
  MlwDetectUnknown = 2,  // format not recognised (or no reader built for it)
};

class MlwRasterImage {
 public:
  MlwRasterImage();
  virtual ~MlwRasterImage();
  MlwRasterImage(const MlwRasterImage&) = delete;
  MlwRasterImage& operator=(const MlwRasterImage&) = delete;

  virtual int IsValid();
  virtual int IsDone();
  virtual void ProcessData(const unsigned char* data, unsigned length);
  virtual int GetWidth();
  virtual int GetHeight();
  virtual int GetDepth();
  virtual int GetNumPalette();
  virtual MlwColor* GetPalette();
  virtual int IsColor();
  virtual int HasMask();
  virtual int IsTopDown();
  virtual void AddRow(const unsigned char* row, const unsigned char* maskRow) = 0;
  virtual void HeaderReady() = 0;
  virtual void CopyRow(unsigned char* destination, const unsigned char* source, unsigned length);
  virtual void CopyMaskRow(unsigned char* destination, const unsigned char* source, unsigned length);

  // The format that a first chunk's leading bytes select, or MlwImageUnknown. Only bytes
  // inside the chunk are compared, so a short chunk matching a signature's start selects it.
  static MlwImageType DetectType(const unsigned char* data, unsigned length);
  // The format's name in reasons: "BMP", "GIF", "JPEG", "PCX", "TIFF", "EPS", or "unknown".
  static const char* TypeName(MlwImageType type);
  // Why the picture cannot be read, once that is known: the reader's reason, or that the
  // first bytes are of no format read; null while the reading goes on.
  const MlwReason* Reason();

  // The reader table's entry that a first chunk selects, or null.
  static const MlwReaderEntry* FindReaderFor(const unsigned char* data, unsigned length);
  // Takes reader (made with this dispatcher as its owner) in place of the one the first chunk
  // would choose, as a reader of type: for readers that are not in the table. Only before the
  // first chunk: otherwise, or without a reader, 0 (and the reader is deleted).
  int UseReader(MlwRasterBase* reader, MlwImageType type);

  MlwRasterBase* m_reader = nullptr;
  MlwDetectState m_state = MlwDetectNothing;
  MlwImageType m_type = MlwImageUnknown;
  MlwReason m_reason;  // of a refused first chunk, or of a reader that failed without one
  int m_readerWasValid = 0;
};
