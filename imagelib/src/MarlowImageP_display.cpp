// Display rendering, printing and writing of the picture object. Until the rendering is
// built these give their neutral results.
#include "MarlowImageP.h"

HBITMAP MarlowImageP::GetBitmap(MlwDisplay) { return nullptr; }
HBITMAP MarlowImageP::GetMask(MlwDisplay) { return nullptr; }
HPALETTE MarlowImageP::GetPalette() { return nullptr; }
HPALETTE MarlowImageP::GetMultiplePalette(MlwDisplay) { return nullptr; }
int MarlowImageP::GetNumMultiplePalette() { return 0; }
int MarlowImageP::GetNumPalette() { return m_paletteEntryCount; }
int MarlowImageP::GetClosestColor(int, int, int) { return 0; }
int MarlowImageP::NeedDither() { return 0; }
void MarlowImageP::DestroyBitmap() {}
void MarlowImageP::DestroyMask() {}
void MarlowImageP::PrintImage(int) {}
void MarlowImageP::PrintToDisplay(MlwPrintInfo, int, int, int, int) {}
void MarlowImageP::WriteFile(const char*, MlwImageType, int) {}
// Nothing creates display objects yet, so there is nothing to release.
void MarlowImageP::DiscardDither() { m_fsDither = nullptr; }
void MarlowImageP::DestroyDisplayObjects() {
  m_displayPicture = m_maskPicture = nullptr;
  m_displayPalette = m_returnedPalette = nullptr;
  m_fsDither = nullptr;
  m_optimizedPalette = nullptr;
}
