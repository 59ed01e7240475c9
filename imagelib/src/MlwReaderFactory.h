// Creation of the format readers by the dispatcher. Each reader's source file defines its
// factory; until a reader is built its factory gives null and the format is not valid.
#pragma once

class MlwRasterBase;
class MlwRasterImage;

MlwRasterBase* MlwCreateGifImage(MlwRasterImage* owner);
MlwRasterBase* MlwCreateJpegImage(MlwRasterImage* owner);
MlwRasterBase* MlwCreatePcxImage(MlwRasterImage* owner);
// Reads TIFF files and the TIFF preview of EPS files alike.
MlwRasterBase* MlwCreateTiffImage(MlwRasterImage* owner);
