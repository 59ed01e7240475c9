// Types shared by every part of the image library and by its hosts.
#pragma once

#include <windows.h>

// One palette entry: red, green, blue. Arrays of these are filled by their creators.
struct MlwColor {
  unsigned char red;
  unsigned char green;
  unsigned char blue;
};
static_assert(sizeof(MlwColor) == 3);

// The format of a picture. No operation gives 1 or 4.
enum MlwImageType : int {
  MlwImageGif = 0,
  MlwImageTiff = 2,
  MlwImageBmp = 3,
  MlwImagePcx = 5,
  MlwImageEps = 6,  // EPS file with a TIFF preview; the preview is the picture
  MlwImageJpeg = 7,
  MlwImageUnknown = 8,  // not yet detected; also the type of a copy
};
static_assert(sizeof(MlwImageType) == 4);

// How pictures are reduced to a display's palette. Other values are kept as given and are
// shown like MlwDitherFixed.
enum MlwDitherType : int {
  MlwDitherOptimized = 1,  // median-cut palette of the picture
  MlwDitherFixed = 2,      // 6x8x4 cube, 16 greys, 8 system colours (the default)
  MlwDitherCube = 3,       // 6x6x6 cube
};
static_assert(sizeof(MlwDitherType) == 4);

// The display for which a bitmap, mask or palette is made.
struct MlwDisplay {
  HDC hdc;
};

// The device context that PrintToDisplay draws into.
struct MlwPrintInfo {
  HDC hdc;
};
