// The dispatcher: format detection through the reader table, and forwarding to the reader.
#include "readers/MlwRasterImage.h"

#include "readers/MlwRasterBase.h"
#include "readers/MlwReaderTable.h"

// Detection happens once and its outcome is final: the first chunk with bytes in it either
// installs a reader or moves the state to MlwDetectUnknown, after which chunks are ignored.
// UseReader can install one beforehand instead. From then on the queries go to the reader, which
// calls back into this object through AddRow and HeaderReady while it processes a chunk. Before a
// reader exists the queries give fixed defaults.
MlwRasterImage::MlwRasterImage() = default;

// The derived part is already destroyed here, so a reader's destructor must not call AddRow or
// HeaderReady, which are pure virtual in this class.
MlwRasterImage::~MlwRasterImage() { delete m_reader; }

const MlwReaderEntry* MlwRasterImage::FindReaderFor(const unsigned char* data, unsigned length) {
  if (!data || length == 0) return nullptr;
  // The first match wins, so table order decides when a short chunk fits several signatures.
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
    // Looks for II 2B 00 or MM 00 2B (hex), only to give a more precise reason than the general
    // one.
    const bool bigTiff =
        length >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 43 && data[3] == 0) ||
                        (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 43));
    if (entry)
      m_reason.Set(kMlwTooLarge, "%s file: no memory for its reader", TypeName(entry->type));
    else if (bigTiff)
      m_reason.Set(kMlwNotRead, "TIFF file: BigTIFF (version 43) is not read");
    else
      m_reason.Set(
          kMlwNotRead,
          "not a picture this library reads: the first bytes (%02X %02X %02X %02X) are of no BMP, GIF, "
          "JPEG, PCX, TIFF or EPS file",
          data[0], length > 1 ? data[1] : 0, length > 2 ? data[2] : 0, length > 3 ? data[3] : 0);
    return;
  }
  // Reader and type are set before the chunk is passed on, because the reader may call back at
  // once and its FormatName reads m_type.
  m_reader = reader;
  m_state = MlwDetectChosen;
  m_type = entry->type;
  m_reader->ProcessData(data, length);
}

int MlwRasterImage::UseReader(MlwRasterBase* reader, MlwImageType type) {
  // Ownership passes in either case: a refused reader is deleted here, so the caller must not use
  // it after a 0.
  if (!reader || m_reader || m_state != MlwDetectNothing) {
    delete reader;
    return 0;
  }
  m_reader = reader;
  m_state = MlwDetectChosen;
  m_type = type;
  return 1;
}

const char* MlwRasterImage::TypeName(MlwImageType type) {
  switch (type) {
    case MlwImageBmp: return "BMP";
    case MlwImageGif: return "GIF";
    case MlwImageJpeg: return "JPEG";
    case MlwImagePcx: return "PCX";
    case MlwImageTiff: return "TIFF";
    case MlwImageEps: return "EPS";
    default: return "unknown";
  }
}

const MlwReason* MlwRasterImage::Reason() {
  if (m_reader) {
    // The reader's own reason is preferred to the general one below.
    if (m_reader->m_failed && m_reader->m_reason) return &m_reader->m_reason;
    // A reader that was valid and no longer is failed too, whether it said why or not.
    const bool valid = m_reader->IsValid() != 0;
    if (valid) m_readerWasValid = 1;
    // A reader not yet valid that no call here has found valid may still be waiting for its
    // header, so there is nothing to report.
    if (!m_reader->m_failed && (valid || !m_readerWasValid)) return nullptr;
    m_reason.Set(kMlwDamaged, "%s file: damaged, or of a kind this library does not read", TypeName(m_type));
  }
  return m_reason ? &m_reason : nullptr;
}

int MlwRasterImage::IsValid() {
  if (m_reader) return m_reader->IsValid();
  // Still 1 before the first bytes arrive, and 0 once they have been refused.
  return m_state == MlwDetectNothing ? 1 : 0;
}
// Stays 0 for a refused first chunk, so a caller feeding data must look at IsValid as well.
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
  // Without a reader the destination is left unchanged.
  if (m_reader) m_reader->CopyRow(destination, source, length);
}

void MlwRasterImage::CopyMaskRow(unsigned char* destination, const unsigned char* source, unsigned length) {
  if (m_reader) m_reader->CopyMaskRow(destination, source, length);
}
