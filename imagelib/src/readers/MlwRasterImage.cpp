// The dispatcher: format detection through the reader table, and forwarding to the reader.
#include "readers/MlwRasterImage.h"

#include "readers/MlwRasterBase.h"
#include "readers/MlwReaderTable.h"

// Chooses a reader from the first chunk that holds bytes, then passes that chunk, later ones and
// the queries on to it. The choice is made once: if no table entry matches or the reader cannot be
// made, m_state becomes MlwDetectUnknown and later chunks are dropped. Until there is a reader,
// the getters answer with fixed defaults. The reader is given this object as its owner and is
// deleted with it.
MlwRasterImage::MlwRasterImage() = default;

MlwRasterImage::~MlwRasterImage() { delete m_reader; }

const MlwReaderEntry* MlwRasterImage::FindReaderFor(const unsigned char* data, unsigned length) {
  if (!data || length == 0) return nullptr;
  // The first match wins, so the order of the table decides between readers that accept the same
  // bytes.
  for (std::size_t i = 0; i < kMlwReaderCount; ++i)
    if (kMlwReaders[i].matches(data, length)) return &kMlwReaders[i];
  return nullptr;
}

MlwImageType MlwRasterImage::DetectType(const unsigned char* data, unsigned length) {
  const MlwReaderEntry* entry = FindReaderFor(data, length);
  return entry ? entry->type : MlwImageUnknown;
}

void MlwRasterImage::ProcessData(const unsigned char* data, unsigned length) {
  if (m_reader) {
    m_reader->ProcessData(data, length);
    return;
  }
  if (m_state != MlwDetectNothing) return;
  // An empty first chunk has no leading bytes to test; wait for one that has.
  if (!data || length == 0) return;
  const MlwReaderEntry* entry = FindReaderFor(data, length);
  MlwRasterBase* reader = entry ? entry->create(this) : nullptr;
  if (!reader) {
    m_state = MlwDetectUnknown;
    return;
  }
  // Stored before the reader sees any data: it may report its header during that first call, and
  // the getters would still answer with defaults if m_reader were null.
  m_reader = reader;
  m_state = MlwDetectChosen;
  m_type = entry->type;
  m_reader->ProcessData(data, length);
}

int MlwRasterImage::IsValid() {
  if (m_reader) return m_reader->IsValid();
  // Still valid while waiting for a first byte; invalid once detection has failed.
  return m_state == MlwDetectNothing ? 1 : 0;
}
int MlwRasterImage::IsDone() { return m_reader ? m_reader->IsDone() : 0; }
int MlwRasterImage::GetWidth() { return m_reader ? m_reader->GetWidth() : 0; }
int MlwRasterImage::GetHeight() { return m_reader ? m_reader->GetHeight() : 0; }
int MlwRasterImage::GetDepth() { return m_reader ? m_reader->GetDepth() : 0; }
int MlwRasterImage::GetNumPalette() { return m_reader ? m_reader->GetNumPalette() : 0; }
MlwColor* MlwRasterImage::GetPalette() { return m_reader ? m_reader->GetPalette() : nullptr; }
int MlwRasterImage::IsColor() { return m_reader ? m_reader->IsColor() : 1; }
int MlwRasterImage::HasMask() { return m_reader ? m_reader->HasMask() : 0; }
int MlwRasterImage::IsTopDown() { return m_reader ? m_reader->IsTopDown() : 1; }

void MlwRasterImage::CopyRow(unsigned char* destination, const unsigned char* source, unsigned length) {
  if (m_reader) m_reader->CopyRow(destination, source, length);
}

void MlwRasterImage::CopyMaskRow(unsigned char* destination, const unsigned char* source, unsigned length) {
  if (m_reader) m_reader->CopyMaskRow(destination, source, length);
}
