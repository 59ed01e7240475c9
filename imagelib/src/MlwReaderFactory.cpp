// Stand-in factories for readers not linked in: a reader's own file defines the real one,
// which takes precedence over these weak definitions.
#include "MlwReaderFactory.h"

__attribute__((weak)) MlwRasterBase* MlwCreateGifImage(MlwRasterImage*) { return nullptr; }
__attribute__((weak)) MlwRasterBase* MlwCreateJpegImage(MlwRasterImage*) { return nullptr; }
__attribute__((weak)) MlwRasterBase* MlwCreatePcxImage(MlwRasterImage*) { return nullptr; }
__attribute__((weak)) MlwRasterBase* MlwCreateTiffImage(MlwRasterImage*) { return nullptr; }
