// The exported handle MarlowImage: every method forwards to the picture object, or gives its neutral value
// without one.
#include <MarlowImage.h>

#include <new>
#include <type_traits>

#include "MarlowImagePP.h"

namespace {

// The members are called by hosts that know nothing of C++ exceptions: an allocation that
// fails below one (in the platform layer or a container) ends the call with the neutral
// result instead of unwinding into the host.
template <class F>
std::invoke_result_t<F> Guarded(std::type_identity_t<std::invoke_result_t<F>> neutral, F call) {
  // The neutral value takes no part in template deduction: the result type comes from the call
  // alone, so a plain nullptr or 0 converts to it, be it HBITMAP, HPALETTE or int.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return neutral;
  }
}

// Picked when a member passes only a call. The failure is swallowed without a trace, and whatever
// the call had changed before it ran out of memory stays changed.
template <class F>
void Guarded(F call) {
  try {
    call();
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

// If no memory can be had for the object, m_impl stays null. The handle is still usable, because
// the members below test the pointer before they forward.
MarlowImage::MarlowImage() : m_impl(new (std::nothrow) MarlowImagePP(this)) {}

MarlowImage::MarlowImage(MarlowImage& other) : m_impl(new (std::nothrow) MarlowImagePP(this, other.m_impl)) {}

// The new implementation is made before the old one goes, so an exception from its constructor
// leaves this handle as it was. If the allocation gives null instead, the old picture is still
// deleted and the handle answers with neutral values from then on. Assigning a handle to itself
// must stop early, or the picture would be replaced by a mere copy of itself.
MarlowImage& MarlowImage::operator=(MarlowImage& other) {
  if (&other == this) return *this;
  MarlowImagePP* copy = new (std::nothrow) MarlowImagePP(this, other.m_impl);
  delete m_impl;
  m_impl = copy;
  return *this;
}

MarlowImage::~MarlowImage() { delete m_impl; }

void MarlowImage::DestroyBitmap() {
  Guarded([&] {
    if (m_impl) m_impl->DestroyBitmap();
  });
}
void MarlowImage::DestroyMask() {
  Guarded([&] {
    if (m_impl) m_impl->DestroyMask();
  });
}
HBITMAP MarlowImage::GetBitmap(MlwDisplay display) {
  return Guarded(nullptr, [&] { return m_impl ? m_impl->GetBitmap(display) : nullptr; });
}
int MarlowImage::GetClosestColor(int red, int green, int blue) {
  return Guarded(0, [&] { return m_impl ? m_impl->GetClosestColor(red, green, blue) : 0; });
}
MlwDitherType MarlowImage::GetDither() {
  // 0 is none of the named dither types (1 to 3), so it cannot be taken for a real setting.
  return Guarded(static_cast<MlwDitherType>(0),
                 [&] { return m_impl ? m_impl->GetDither() : static_cast<MlwDitherType>(0); });
}
int MarlowImage::GetHeight() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetHeight() : 0; });
}
HBITMAP MarlowImage::GetMask(MlwDisplay display) {
  return Guarded(nullptr, [&] { return m_impl ? m_impl->GetMask(display) : nullptr; });
}
int MarlowImage::GetMaxMemory() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetMaxMemory() : 0; });
}
int MarlowImage::GetNumMultiplePalette() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetNumMultiplePalette() : 0; });
}
int MarlowImage::GetNumPalette() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetNumPalette() : 0; });
}
HPALETTE MarlowImage::GetMultiplePalette(MlwDisplay display) {
  return Guarded(nullptr, [&] { return m_impl ? m_impl->GetMultiplePalette(display) : nullptr; });
}
HPALETTE MarlowImage::GetPalette() {
  return Guarded(nullptr, [&] { return m_impl ? m_impl->GetPalette() : nullptr; });
}
int MarlowImage::GetPanX() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetPanX() : 0; });
}
int MarlowImage::GetPanY() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetPanY() : 0; });
}
MlwImageType MarlowImage::GetType() {
  return Guarded(MlwImageUnknown, [&] { return m_impl ? m_impl->GetType() : MlwImageUnknown; });
}
int MarlowImage::GetUpdateHeight() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetUpdateHeight() : 0; });
}
int MarlowImage::GetUpdateStart() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetUpdateStart() : 0; });
}
int MarlowImage::GetWidth() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetWidth() : 0; });
}
int MarlowImage::GetWindowHeight() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetWindowHeight() : 0; });
}
int MarlowImage::GetWindowWidth() {
  return Guarded(0, [&] { return m_impl ? m_impl->GetWindowWidth() : 0; });
}
double MarlowImage::GetZoom() {
  // Neutral is 1.0 here, not 0, so that a host may multiply or divide by the result.
  return Guarded(1.0, [&] { return m_impl ? m_impl->GetZoom() : 1.0; });
}
int MarlowImage::IsDone() {
  return Guarded(0, [&] { return m_impl ? m_impl->IsDone() : 0; });
}
int MarlowImage::IsInfoValid() {
  return Guarded(0, [&] { return m_impl ? m_impl->IsInfoValid() : 0; });
}
// The 0 given without an implementation is how ImgOpenSolo learns, right after creating a handle,
// that there was no memory for the picture.
int MarlowImage::IsValid() {
  return Guarded(0, [&] { return m_impl ? m_impl->IsValid() : 0; });
}
int MarlowImage::NeedDither() {
  return Guarded(0, [&] { return m_impl ? m_impl->NeedDither() : 0; });
}
void MarlowImage::PrintImage(int mode) {
  Guarded([&] {
    if (m_impl) m_impl->PrintImage(mode);
  });
}
// The text is dropped here unless a derived class overrides this.
void MarlowImage::PrintOutput(char*, unsigned) {}
void MarlowImage::PrintToDisplay(MlwPrintInfo target, int x, int y, int width, int height) {
  Guarded([&] {
    if (m_impl) m_impl->PrintToDisplay(target, x, y, width, height);
  });
}
// Guarded would not do here: a piece that was read only in part leaves a hole in the picture, and
// a void call cannot tell the host. So the failure is recorded through GiveUp with a reason, which
// ImgGetLastError can report later.
void MarlowImage::ReadImage(unsigned char* data, unsigned length) {
  if (!m_impl) return;
  try {
    m_impl->ReadImage(data, length);
  } catch (const std::bad_alloc&) {
    MlwReason reason;
    reason.Set(kMlwTooLarge, "no memory to go on reading the picture");
    m_impl->GiveUp(reason);
  }
}
void MarlowImage::RebuildImage() {
  Guarded([&] {
    if (m_impl) m_impl->RebuildImage();
  });
}
void MarlowImage::SetDither(MlwDitherType dither) {
  Guarded([&] {
    if (m_impl) m_impl->SetDither(dither);
  });
}
// The limit belongs to the pool of the whole process but is reached through an implementation: on
// a handle without one the call has no effect, and GetMaxMemory gives 0.
void MarlowImage::SetMaxMemory(int limit) {
  Guarded([&] {
    if (m_impl) m_impl->SetMaxMemory(limit);
  });
}
void MarlowImage::SetType(MlwImageType type) {
  Guarded([&] {
    if (m_impl) m_impl->SetType(type);
  });
}
void MarlowImage::SetPan(int x, int y) {
  Guarded([&] {
    if (m_impl) m_impl->SetPan(x, y);
  });
}
void MarlowImage::SetWindow(int width, int height) {
  Guarded([&] {
    if (m_impl) m_impl->SetWindow(width, height);
  });
}
void MarlowImage::SetZoom(double zoom) {
  Guarded([&] {
    if (m_impl) m_impl->SetZoom(zoom);
  });
}
// The reason for a failure is left in GetLastError (0 after a file was written).
void MarlowImage::WriteFile(const char* path, MlwImageType type, int flag) {
  // Nothing is returned, so the error code is the host's only sign that no file was written.
  if (!m_impl) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  try {
    m_impl->WriteFile(path, type, flag);
  } catch (const std::bad_alloc&) {
    // Set in the handler, after unwinding, so that a code left by the destructors run on the way
    // out cannot replace it.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
}
