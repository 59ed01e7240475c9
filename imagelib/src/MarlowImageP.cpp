// The picture object: reading, the header and rows from the reader, the pixel store and the view state.
#include "MarlowImageP.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "store/MlwImageData.h"
#include "MlwImageFile.h"
#include "readers/MlwRasterImage.h"
#include "store/MlwMemoryManager.h"

namespace {

// x + 0.5 truncated toward zero.
double Round(double x) { return std::trunc(x + 0.5); }

// Written as !(x >= 0) so that NaN gives 0 as well as negative values. The cap of 2^30 keeps the
// conversion to int defined: 1e12 gives 1073741824.
int ClampToInt(double x) {
  if (!(x >= 0)) return 0;
  if (x > 1 << 30) return 1 << 30;
  return static_cast<int>(x);
}

}  // namespace

// If the reader cannot be allocated, m_reader is null and there is no store either, so IsValid
// gives 0 from the start.
MarlowImageP::MarlowImageP() : m_reader(new (std::nothrow) MlwImageFile(this)) {}

// A copy has no reader: bytes passed to its ReadImage are ignored, and it shows what the shared
// stores hold. A null other leaves it without a picture, and so not valid.
MarlowImageP::MarlowImageP(const MarlowImageP* other) {
  m_incremental = 0;
  if (other) SetStores(other->m_picture, other->m_mask);
}

// Both new references are taken before the old ones are released. Otherwise, passing in a store
// that this object already holds could free it in between.
void MarlowImageP::SetStores(MlwImageData* picture, MlwImageData* mask) {
  m_reader.reset();
  if (picture) picture->AddRef();
  if (mask) mask->AddRef();
  MlwImageData::Release(m_picture);
  MlwImageData::Release(m_mask);
  m_picture = picture;
  m_mask = mask;
  if (m_picture) {
    // Three bytes a pixel and three spare, so a width of 100 gives 303. The cast comes before the
    // multiplication so that a large width cannot overflow int.
    ResizeScratch(m_picture->m_width, static_cast<long long>(m_picture->m_width) * 3 + 3);
    if (m_windowWidth == 0 && m_windowHeight == 0) {
      m_windowWidth = m_picture->m_width;
      m_windowHeight = m_picture->m_height;
    }
  }
}

int MarlowImageP::UseReader(const std::function<MlwRasterBase*(MlwRasterImage* owner)>& make,
                            MlwImageType type) {
  // A reader can be put in by hand only while no format has been detected. Otherwise make is not
  // called at all and the result is 0.
  if (!m_reader || m_reader->m_state != MlwDetectNothing) return 0;
  return m_reader->UseReader(make(m_reader.get()), type);
}

MarlowImageP::~MarlowImageP() {
  m_reader.reset();  // the reader first: it may still refer to the stores
  MlwImageData::Release(m_picture);
  MlwImageData::Release(m_mask);
  DestroyDisplayObjects();
}

void MarlowImageP::PrintOutput(char*, unsigned) {}

// The old contents are not carried over. A failed allocation sets the capacity to 0, so the next
// check of a width against it tries again.
void MarlowImageP::ResizeScratch(int capacity, long long bytes) {
  m_scratchRow.reset(bytes > 0 ? new (std::nothrow) unsigned char[static_cast<size_t>(bytes)] : nullptr);
  m_scratchCapacity = m_scratchRow ? capacity : 0;
}

void MarlowImageP::ReadImage(const unsigned char* data, unsigned length) {
  // No reader means a copy, a picture read to its end or one given up: further bytes are ignored.
  if (!m_reader) return;
  // No bytes behind a length: nothing to read. A reader would take the length for bytes
  // it must drop, and lose the bytes it keeps from earlier chunks with them.
  if (!data && length > 0) return;
  m_reader->ProcessData(data, length);
  // A refused header comes first, since its reason was set here and the reader need not know of
  // it. Lost rows are looked at only when neither has failed.
  const MlwReason* failed = m_headerRefused ? &m_reason : m_reader->Reason();
  MlwReason lost;
  if (!failed && m_picture && (m_picture->m_rowsLost || (m_mask && m_mask->m_rowsLost))) {
    lost = MlwImageData::LostReason();
    failed = &lost;
  }
  if (failed) {
    // Nothing more of this picture can be stored or trusted: stop reading it.
    MlwReason reason = *failed;
    // The reason was copied out above because failed may point into the reader, which goes here,
    // or at m_reason, which GiveUp clears before it assigns.
    m_reader.reset();
    GiveUp(reason);
    return;
  }
  if (m_reader->IsDone()) {
    // The mark is set on the store and not on this object, so copies that share the store are
    // complete too.
    if (m_picture) m_picture->m_complete = 1;
    if (m_mask) m_mask->m_complete = 1;
    m_reader.reset();
  }
}

// A picture given up while it was being read has no reader either, but its store was not marked
// complete, so this stays 0.
int MarlowImageP::IsDone() { return !m_reader && m_picture && m_picture->m_complete ? 1 : 0; }

int MarlowImageP::IsInfoValid() { return m_picture ? 1 : 0; }

// The first reason wins; later calls change nothing. The argument must not be m_reason itself,
// which is cleared before the copy. The reason also becomes this thread's last one, which
// ImgGetLastError gives for a null picture.
void MarlowImageP::GiveUp(const MlwReason& reason) {
  if (m_givenUp) return;
  m_givenUp = 1;
  m_reason.Clear();
  m_reason = reason;
  if (!m_reason) m_reason.Set(kMlwDamaged, "the picture could not be read");
  MlwSetLastReason(m_reason);
}

// Rows can also be lost after reading has ended, so that is checked first and turns the picture
// into one given up. In the other cases the code stays 0 and only the text tells the state;
// ImgOpenSolo relies on that 0 to add that the file ended.
DWORD MarlowImageP::GetReason(char* text, int size) {
  if (!m_givenUp && m_picture && (m_picture->m_rowsLost || (m_mask && m_mask->m_rowsLost)))
    GiveUp(m_picture->LostReason());
  char buffer[sizeof m_reason.text];
  DWORD code = 0;
  if (m_givenUp) {
    code = m_reason.code;
    std::snprintf(buffer, sizeof buffer, "%s", m_reason.text);
  } else if (!m_reader) {
    // A copy, or a picture that was read to its end.
    std::snprintf(buffer, sizeof buffer, "%s",
                  m_picture && !m_picture->m_complete ? "the picture is not complete" : "");
  } else if (!m_picture) {
    // The reader's type is asked because m_type is not set until HeaderReady has made the store.
    const MlwImageType type = m_reader->m_type;
    if (type == MlwImageUnknown)
      std::snprintf(buffer, sizeof buffer, "no data");
    else
      std::snprintf(buffer, sizeof buffer, "%s file: its header is not complete",
                    MlwRasterImage::TypeName(type));
  } else {
    std::snprintf(buffer, sizeof buffer, "%s file: the picture is not complete",
                  MlwRasterImage::TypeName(m_type));
  }
  // The text is cut to fit and still ends with a zero: "no data" with a size of 5 gives "no d".
  if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", buffer);
  return code;
}

int MarlowImageP::IsValid() {
  if (m_givenUp) return 0;
  // Rows that could not be paged in or out are gone: the picture no longer shows what was
  // read.
  if (m_picture) return m_picture->m_rowsLost || (m_mask && m_mask->m_rowsLost) ? 0 : 1;
  if (m_headerRefused) return 0;
  return m_reader && m_reader->IsValid() ? 1 : 0;
}

int MarlowImageP::GetWidth() { return m_picture ? m_picture->m_width : 0; }

int MarlowImageP::GetHeight() { return m_picture ? m_picture->m_height : 0; }

// Takes effect once: with a store made or a header refused, later calls return at once. A refusal
// only sets the flag and the reason here; ReadImage drops the reader after ProcessData has
// returned.
void MarlowImageP::HeaderReady() {
  if (!m_reader || m_picture || m_headerRefused) return;
  int width = m_reader->GetWidth();
  int height = m_reader->GetHeight();
  int depth = m_reader->GetDepth();
  int paletteCount = m_reader->GetNumPalette();
  int hasMask = m_reader->HasMask();
  const char* format = MlwRasterImage::TypeName(m_reader->m_type);
  if (!MlwImageData::CanHold(width, height, depth, paletteCount, &m_reason, format) ||
      (hasMask && !MlwImageData::CanHold(width, height, 1, 2, &m_reason, format))) {
    m_headerRefused = 1;
    return;
  }
  m_picture = MlwImageData::Create(width, height, depth, paletteCount);
  if (!m_picture) {
    m_reason.Set(kMlwTooLarge, "%s file: no memory for the store of a %d x %d picture", format, width,
                 height);
    m_headerRefused = 1;
    return;
  }
  m_picture->AddRef();
  if (hasMask) {
    m_mask = MlwImageData::Create(width, height, 1, 2);
    if (!m_mask) {
      // A picture without its mask would show transparent pixels as opaque.
      m_reason.Set(kMlwTooLarge, "%s file: no memory for the mask of a %d x %d picture", format, width,
                   height);
      m_headerRefused = 1;
      MlwImageData::Release(m_picture);
      return;
    }
    {
      m_mask->AddRef();
      m_mask->m_palette[0] = MlwColor{0, 0, 0};
      m_mask->m_palette[1] = MlwColor{255, 255, 255};
    }
  }
  if (width > m_scratchCapacity) ResizeScratch(width, static_cast<long long>(width) * 3 + 3);
  const MlwColor* palette = m_reader->GetPalette();
  if (palette && m_picture->m_palette)
    std::memcpy(m_picture->m_palette, palette, sizeof(MlwColor) * static_cast<size_t>(paletteCount));
  if (m_reader->IsTopDown()) {
    m_currentRow = m_rowAtLastRendering = 0;
    m_picture->m_firstLoadedRow = 0;
  } else {
    // Bottom-up pictures start one past the last row, because AddRow steps down before it stores:
    // with a height of 10 the first row goes to 9.
    m_currentRow = m_rowAtLastRendering = height;
    m_picture->m_firstLoadedRow = height;
  }
  m_picture->m_loadedRowCount = 0;
  m_passCount = m_passCountAtLastRendering = 0;
  // The window takes the picture's size only where the host has set none; each side is decided
  // alone.
  if (m_windowWidth == 0) {
    m_windowWidth = width;
    DiscardDither();
  }
  if (m_windowHeight == 0) m_windowHeight = height;
  m_type = m_reader->m_type;
}

// Stores one row and moves the position, also when row is null. Top-down, a pass is counted as
// soon as its last row is in. Bottom-up, it is counted when the next row arrives: with a height of
// 3 the rows go to 2, 1 and 0, and the fourth call wraps to 2 and counts the pass.
void MarlowImageP::AddRow(const unsigned char* row, const unsigned char* maskRow) {
  // Rows without a store (a refused header, or rows before any header) are ignored.
  if (!m_picture || !m_reader) return;
  const int height = m_picture->m_height;
  const bool topDown = m_reader->IsTopDown() != 0;
  if (!topDown) {
    if (--m_currentRow < 0) {
      m_currentRow = height - 1;
      m_firstPassDone = 1;
      m_picture->m_firstLoadedRow = 0;
      m_picture->m_loadedRowCount = height;
      ++m_passCount;
    }
  }
  if (m_currentRow >= 0 && m_currentRow < height) {
    if (row) {
      // Rows delivered top-down are written whole, each block's in turn.
      unsigned char* dest =
          topDown ? m_picture->OverwriteRow(m_currentRow) : m_picture->AccessRow(m_currentRow, true);
      if (dest) m_reader->CopyRow(dest, row, static_cast<unsigned>(m_picture->m_rowBytes));
    }
    if (maskRow && m_mask) {
      unsigned char* dest = m_mask->AccessRow(m_currentRow, true);
      if (dest) m_reader->CopyMaskRow(dest, maskRow, static_cast<unsigned>(m_mask->m_rowBytes));
    }
  }
  if (topDown) {
    ++m_currentRow;
    if (!m_firstPassDone) m_picture->m_loadedRowCount = m_currentRow;
    if (m_currentRow >= height) {
      m_currentRow = 0;
      m_firstPassDone = 1;
      ++m_passCount;
    }
  } else if (!m_firstPassDone) {
    // During the first bottom-up pass the loaded rows are the lower end of the picture: with a
    // height of 10, after three rows the first loaded is 7 and the count is 3.
    m_picture->m_firstLoadedRow = m_currentRow;
    m_picture->m_loadedRowCount = height - m_currentRow;
  }
}

// With GetUpdateHeight, gives the rows that came in since the last rendering. Top-down from 10 to
// 25 gives start 10 and height 15; bottom-up from 90 to 75 gives start 75 and height 15. Once a
// pass has ended in between, the whole picture counts as changed.
int MarlowImageP::GetUpdateStart() {
  if (!m_picture) return 0;
  if (m_passCount != m_passCountAtLastRendering) return 0;
  return m_currentRow < m_rowAtLastRendering ? m_currentRow : m_rowAtLastRendering;
}

int MarlowImageP::GetUpdateHeight() {
  if (!m_picture) return 0;
  if (m_passCount != m_passCountAtLastRendering) return m_picture->m_height;
  int d = m_currentRow - m_rowAtLastRendering;
  return d < 0 ? -d : d;
}

void MarlowImageP::SetDither(MlwDitherType dither) {
  if (dither == m_dither) return;
  m_dither = dither;
  m_ditherChanged = 1;
}

void MarlowImageP::SetPan(int x, int y) {
  if (x == m_panX && y == m_panY) return;
  m_panX = x;
  m_panY = y;
  m_viewChanged = 1;
}

// A width or height of 0 is accepted, but HeaderReady takes it as not set and puts the picture's
// own size there.
void MarlowImageP::SetWindow(int width, int height) {
  if (width == m_windowWidth && height == m_windowHeight) return;
  // No bitmap covers a negative or enormous window: refused, the window stays.
  if (width < 0 || height < 0 || width > kMaxWindowSide || height > kMaxWindowSide) return;
  m_windowWidth = width;
  m_windowHeight = height;
  if (width > m_scratchCapacity) ResizeScratch(width, static_cast<long long>(width) * 4 + 4);
  DiscardDither();
  m_viewChanged = 1;
}

void MarlowImageP::SetZoom(double z) {
  if (z == m_zoom) return;
  // The factors below depend on the picture's width, so a zoom set before the header has been read
  // is ignored.
  if (!m_picture) return;
  // A zoom of zero, below zero or not finite has no picture size; the rendering would
  // divide by it.
  if (!(z > 0) || !std::isfinite(z)) return;
  // Beyond these a window pixel or a picture pixel would stand for more than 65536 of the other.
  if (z < 1.0 / 65536 || z > 65536) return;
  m_zoom = z;
  m_viewChanged = 1;
  const double w = m_picture->m_width;
  const double scaled = Round(w * z);
  // Only the scaled width decides: a zoom of 1.001 on a width of 100 still gives 100 and counts as
  // not zoomed, though m_zoom keeps 1.001.
  if (scaled == w) {
    m_zoomed = 0;
    m_shrinking = 0;
    m_shift = 0;
    m_zoomFactor = 1;
    m_integralFactor = 1;
    m_powerOfTwo = 1;
    return;
  }
  m_zoomed = 1;
  bool integral;
  // The factor is whole only if it gives the same width as the zoom itself. For a width of 100,
  // zoom 2.5 gives factor 3, and 250 is not 300; zoom 0.25 gives factor 4, and 25 equals 100 / 4.
  if (z > 1.0) {
    m_shrinking = 0;
    m_zoomFactor = ClampToInt(Round(z));
    integral = scaled == w * static_cast<double>(m_zoomFactor);
  } else {
    m_shrinking = 1;
    m_zoomFactor = ClampToInt(Round(1.0 / z));
    integral = m_zoomFactor > 0 && scaled == static_cast<double>(m_picture->m_width / m_zoomFactor);
  }
  if (integral) {
    m_integralFactor = 1;
    // Finds the smallest k with 2^k not below the factor. Factor 4 gives 2 and is a power of two;
    // factor 3 also gives 2 but is not, so m_shift equals the factor only while m_powerOfTwo is 1.
    int k = 0;
    while (k < 31 && (1LL << k) < m_zoomFactor) ++k;
    m_shift = k;
    m_powerOfTwo = (1LL << k) == m_zoomFactor ? 1 : 0;
  } else {
    m_integralFactor = 0;
    m_powerOfTwo = 0;
  }
}

int MarlowImageP::GetMaxMemory() { return MlwMemoryManager::Get().GetMaxMemory(); }

void MarlowImageP::SetMaxMemory(int limit) {
  if (limit != GetMaxMemory()) MlwMemoryManager::Get().SetMaxMemory(limit);
}
