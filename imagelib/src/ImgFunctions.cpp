// The plain functions: a picture from a file name, drawn into a rectangle.
#include <MlwImg.h>

#include <cstdio>
#include <new>

#include "MarlowImagePP.h"
#include "store/MlwReason.h"

namespace {

// ImgOpenSolo feeds the file to the picture in pieces of this size.
constexpr unsigned kOpenChunkBytes = 4096;

// ImgOpenSolo's work; an allocation failure in the platform layer leaves it as bad_alloc,
// with nothing left behind.
MarlowImage* OpenSolo(const char* path) {
  MarlowImage* picture = new (std::nothrow) MarlowImage;
  MlwReason reason;
  if (!picture || !picture->IsValid()) {
    delete picture;
    reason.Set(kMlwTooLarge, "no memory for the picture");
    MlwSetLastReason(reason);
    return nullptr;
  }
  HFILE file = HFILE_ERROR;
  try {
    if (path) file = _lopen(path, OF_READ);
  } catch (const std::bad_alloc&) {
    delete picture;  // the open ran out of memory: the picture goes too
    throw;
  }
  if (file == HFILE_ERROR) {
    const DWORD error = GetLastError();
    delete picture;
    reason.Set(error ? error : ERROR_FILE_NOT_FOUND, "the file cannot be opened");
    MlwSetLastReason(reason);
    return nullptr;
  }
  unsigned char buffer[kOpenChunkBytes];
  try {
    while (picture->IsValid() && !picture->IsDone()) {
      UINT got = _lread(file, buffer, sizeof buffer);
      if (got == 0 || got == (UINT)HFILE_ERROR) break;
      picture->ReadImage(buffer, got);
    }
  } catch (const std::bad_alloc&) {
    // The platform layer's reads ran out of memory: the picture and the file go.
    _lclose(file);
    delete picture;
    throw;
  }
  const bool ok =
      picture->IsValid() && picture->IsInfoValid() && picture->GetHeight() != 0 && picture->GetWidth() != 0;
  _lclose(file);
  if (!ok) {
    // A picture given up has left its reason already; one that was still being read when
    // the file ended says what it waited for.
    char waited[sizeof reason.text - 20];
    if (ImgGetLastError(picture, waited, sizeof waited) == 0) {
      reason.Set(ERROR_HANDLE_EOF, "%s (the file ended)", waited);
      MlwSetLastReason(reason);
    }
    delete picture;
    return nullptr;
  }
  return picture;
}

}  // namespace

extern "C" {

void ImgInit(int, int) {}

void ImgTerm(void) {}

MarlowImage* ImgOpenSolo(const char* path, int) {
  // The platform layer's file functions may run out of memory below: no picture then.
  try {
    return OpenSolo(path);
  } catch (const std::bad_alloc&) {
    MlwReason reason;
    reason.Set(kMlwTooLarge, "no memory to open the picture");
    MlwSetLastReason(reason);
    return nullptr;
  }
}

}  // extern "C"

namespace {

void DrawImage(MarlowImage* picture, HDC dc, RECT* rectangle) {
  MlwDisplay display{dc};
  HPALETTE palette = picture->GetMultiplePalette(display);
  HPALETTE previous = nullptr;
  if (palette) {
    previous = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
  }
  HBITMAP bitmap = picture->GetBitmap(display);
  HDC memory = CreateCompatibleDC(dc);
  if (memory) {
    SetStretchBltMode(dc, COLORONCOLOR);
    SetStretchBltMode(memory, COLORONCOLOR);
    SetBkMode(memory, TRANSPARENT);
    if (bitmap) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      StretchBlt(dc, rectangle->left, rectangle->top, rectangle->right - rectangle->left,
                 rectangle->bottom - rectangle->top, memory, 0, 0, picture->GetWidth(), picture->GetHeight(),
                 SRCCOPY);
      // The bitmap stays the picture's: it leaves the context before the context goes.
      SelectObject(memory, old);
    }
    DeleteDC(memory);
  }
  if (palette) SelectPalette(dc, previous, FALSE);
}

}  // namespace

extern "C" {

int ImgDrawImage(MarlowImage* picture, HDC dc, RECT* rectangle, int) {
  if (!picture || !rectangle) return 1;
  // The platform layer below may run out of memory: the call then draws nothing more.
  try {
    DrawImage(picture, dc, rectangle);
  } catch (const std::bad_alloc&) {
  }
  return 1;
}

void ImgClose(MarlowImage* picture) { delete picture; }

int ImgGetInfo(MarlowImage* picture, BITMAPINFOHEADER* info) {
  // The structure stays untouched until the header has been read, since there is no size to report
  // before that.
  if (!picture || !info || !picture->IsInfoValid()) return 0;
  info->biSize = 40;
  info->biWidth = picture->GetWidth();
  info->biHeight = picture->GetHeight();
  info->biPlanes = 1;
  info->biBitCount = 8;
  info->biCompression = 0;
  info->biSizeImage = 0;
  info->biXPelsPerMeter = 0;
  info->biYPelsPerMeter = 0;
  info->biClrUsed = 0;
  info->biClrImportant = 0;
  return 0;
}

DWORD ImgGetLastError(MarlowImage* picture, char* text, int size) {
  if (text && size > 0) text[0] = '\0';
  if (!picture) {
    const MlwReason& last = MlwLastReason();
    if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", last.text);
    return last.code;
  }
  if (!picture->m_impl) {
    if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "no memory for the picture");
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return picture->m_impl->GetReason(text, size);
}

}  // extern "C"
