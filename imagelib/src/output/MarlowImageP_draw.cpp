// MarlowImageP::PrintToDisplay: the whole picture drawn straight into a device context.
#include "MarlowImageP.h"
#include "store/MlwImageData.h"

void MarlowImageP::PrintToDisplay(MlwPrintInfo target, int x, int y, int width, int height) {
  if (m_picture) m_picture->Draw(target.hdc, x, y, width, height);
}
