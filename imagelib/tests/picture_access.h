// The picture object's inner state that no public call shows: the dispatcher, for tests
// that install a reader of their own, and the display objects, for the tests that check
// every drawing object is deleted.
#pragma once

#include <memory>

#include "MarlowImageP.h"

struct MlwPictureTestAccess {
  static std::unique_ptr<MlwImageFile>& Dispatcher(MarlowImageP& p) { return p.m_reader; }
  static MlwImagePalette* DisplayPalette(const MarlowImageP& p) { return p.m_displayPalette; }
  static MlwImagePicture* DisplayPicture(const MarlowImageP& p) { return p.m_displayPicture; }
  static int RetiredPaletteCount(const MarlowImageP& p) { return p.m_retiredPaletteCount; }
};
