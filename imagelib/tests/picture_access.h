// The picture object's inner state that no public call shows, for the tests that install
// a reader of their own or check the zoom mapping and the display objects.
#pragma once

#include <memory>

#include "MarlowImageP.h"

struct MlwPictureTestAccess {
  static std::unique_ptr<MlwImageFile>& Dispatcher(MarlowImageP& p) { return p.m_reader; }
  static int ScratchCapacity(const MarlowImageP& p) { return p.m_scratchCapacity; }
  static int ViewChanged(const MarlowImageP& p) { return p.m_viewChanged; }
  static int DitherChanged(const MarlowImageP& p) { return p.m_ditherChanged; }
  static int Rebuild(const MarlowImageP& p) { return p.m_rebuild; }
  static void ClearViewChanged(MarlowImageP& p) { p.m_viewChanged = 0; }
  static int Zoomed(const MarlowImageP& p) { return p.m_zoomed; }
  static int ZoomFactor(const MarlowImageP& p) { return p.m_zoomFactor; }
  static int IntegralFactor(const MarlowImageP& p) { return p.m_integralFactor; }
  static int PowerOfTwo(const MarlowImageP& p) { return p.m_powerOfTwo; }
  static int Shift(const MarlowImageP& p) { return p.m_shift; }
  static int Shrinking(const MarlowImageP& p) { return p.m_shrinking; }
  static MlwImagePalette* DisplayPalette(const MarlowImageP& p) { return p.m_displayPalette; }
  static MlwImagePicture* DisplayPicture(const MarlowImageP& p) { return p.m_displayPicture; }
  static int RetiredPaletteCount(const MarlowImageP& p) { return p.m_retiredPaletteCount; }
};
