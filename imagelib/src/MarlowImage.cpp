// The exported handle MarlowImage: every method forwards to the picture object, or gives its neutral value
// without one.
#include <MarlowImage.h>

#include <new>

#include "MarlowImagePP.h"

// Gives hosts a picture handle that owns one implementation object and passes its calls on to it.
// The object is created without exceptions, so m_impl can be null, and the forwarding methods test
// it before use. Copying and assignment build a new object from the other handle's, so two handles
// never hold the same implementation pointer, and each deletes its own. Each object also receives
// the address of the handle that owns it.
MarlowImage::MarlowImage() : m_impl(new (std::nothrow) MarlowImagePP(this)) {}

MarlowImage::MarlowImage(MarlowImage& other) : m_impl(new (std::nothrow) MarlowImagePP(this, other.m_impl)) {}

MarlowImage& MarlowImage::operator=(MarlowImage& other) {
  // Without this test a handle would swap its object for a copy of itself and lose what a copy
  // does not take over, such as the type.
  if (&other == this) return *this;
  // Built while the old object still exists. If the allocation fails, the old picture is deleted
  // all the same and the handle gives neutral values from then on.
  MarlowImagePP* copy = new (std::nothrow) MarlowImagePP(this, other.m_impl);
  delete m_impl;
  m_impl = copy;
  return *this;
}

MarlowImage::~MarlowImage() { delete m_impl; }

void MarlowImage::DestroyBitmap() {
  if (m_impl) m_impl->DestroyBitmap();
}
void MarlowImage::DestroyMask() {
  if (m_impl) m_impl->DestroyMask();
}
HBITMAP MarlowImage::GetBitmap(MlwDisplay display) { return m_impl ? m_impl->GetBitmap(display) : nullptr; }
int MarlowImage::GetClosestColor(int red, int green, int blue) {
  return m_impl ? m_impl->GetClosestColor(red, green, blue) : 0;
}
MlwDitherType MarlowImage::GetDither() {
  // 0 is none of the named dither types, so it cannot be mistaken for a real setting.
  return m_impl ? m_impl->GetDither() : static_cast<MlwDitherType>(0);
}
int MarlowImage::GetHeight() { return m_impl ? m_impl->GetHeight() : 0; }
HBITMAP MarlowImage::GetMask(MlwDisplay display) { return m_impl ? m_impl->GetMask(display) : nullptr; }
int MarlowImage::GetMaxMemory() { return m_impl ? m_impl->GetMaxMemory() : 0; }
int MarlowImage::GetNumMultiplePalette() { return m_impl ? m_impl->GetNumMultiplePalette() : 0; }
int MarlowImage::GetNumPalette() { return m_impl ? m_impl->GetNumPalette() : 0; }
HPALETTE MarlowImage::GetMultiplePalette(MlwDisplay display) {
  return m_impl ? m_impl->GetMultiplePalette(display) : nullptr;
}
HPALETTE MarlowImage::GetPalette() { return m_impl ? m_impl->GetPalette() : nullptr; }
int MarlowImage::GetPanX() { return m_impl ? m_impl->GetPanX() : 0; }
int MarlowImage::GetPanY() { return m_impl ? m_impl->GetPanY() : 0; }
MlwImageType MarlowImage::GetType() { return m_impl ? m_impl->GetType() : MlwImageUnknown; }
int MarlowImage::GetUpdateHeight() { return m_impl ? m_impl->GetUpdateHeight() : 0; }
int MarlowImage::GetUpdateStart() { return m_impl ? m_impl->GetUpdateStart() : 0; }
int MarlowImage::GetWidth() { return m_impl ? m_impl->GetWidth() : 0; }
int MarlowImage::GetWindowHeight() { return m_impl ? m_impl->GetWindowHeight() : 0; }
int MarlowImage::GetWindowWidth() { return m_impl ? m_impl->GetWindowWidth() : 0; }
// 1.0 rather than 0, so that a caller may still divide by the zoom.
double MarlowImage::GetZoom() { return m_impl ? m_impl->GetZoom() : 1.0; }
int MarlowImage::IsDone() { return m_impl ? m_impl->IsDone() : 0; }
int MarlowImage::IsInfoValid() { return m_impl ? m_impl->IsInfoValid() : 0; }
// This is how a host notices a failed allocation. IsDone stays 0 too in that case, so a loop that
// feeds data has to test both, as ImgOpenSolo does.
int MarlowImage::IsValid() { return m_impl ? m_impl->IsValid() : 0; }
int MarlowImage::NeedDither() { return m_impl ? m_impl->NeedDither() : 0; }
void MarlowImage::PrintImage(int mode) {
  if (m_impl) m_impl->PrintImage(mode);
}
// The base version drops the text; only a derived class that overrides it sees any.
void MarlowImage::PrintOutput(char*, unsigned) {}
void MarlowImage::PrintToDisplay(MlwPrintInfo target, int x, int y, int width, int height) {
  if (m_impl) m_impl->PrintToDisplay(target, x, y, width, height);
}
void MarlowImage::ReadImage(unsigned char* data, unsigned length) {
  if (m_impl) m_impl->ReadImage(data, length);
}
void MarlowImage::RebuildImage() {
  if (m_impl) m_impl->RebuildImage();
}
void MarlowImage::SetDither(MlwDitherType dither) {
  if (m_impl) m_impl->SetDither(dither);
}
void MarlowImage::SetMaxMemory(int limit) {
  if (m_impl) m_impl->SetMaxMemory(limit);
}
void MarlowImage::SetType(MlwImageType type) {
  if (m_impl) m_impl->SetType(type);
}
void MarlowImage::SetPan(int x, int y) {
  if (m_impl) m_impl->SetPan(x, y);
}
void MarlowImage::SetWindow(int width, int height) {
  if (m_impl) m_impl->SetWindow(width, height);
}
void MarlowImage::SetZoom(double zoom) {
  if (m_impl) m_impl->SetZoom(zoom);
}
// The reason for a failure is left in GetLastError (0 after a file was written).
void MarlowImage::WriteFile(const char* path, MlwImageType type, int flag) {
  // A missing object means that its allocation failed, so that error is set here instead of
  // leaving an older one in place.
  if (m_impl)
    m_impl->WriteFile(path, type, flag);
  else
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
}
