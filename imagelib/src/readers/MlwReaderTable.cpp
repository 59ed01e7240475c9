// The table of format readers, in the order their signatures are tested.
#include "readers/MlwReaderTable.h"

#include <new>

#include "readers/MlwBmpImage.h"
#include "readers/MlwGifImage.h"
#include "readers/MlwJpegImage.h"
#include "readers/MlwPcxImage.h"
#include "readers/MlwTiffImage.h"

namespace {

// One instantiation per reader class gives functions of one type, which the table can hold as
// pointers.
template <class Reader>
MlwRasterBase* Create(MlwRasterImage* owner) {
  return new (std::nothrow) Reader(owner);
}

}  // namespace

// TIFF and EPS share a reader class: MlwTiffImage checks the first four bytes again and, for EPS,
// restarts its input at the embedded TIFF section.
const MlwReaderEntry kMlwReaders[] = {
    {MlwImageBmp, MlwBmpImage::IsBmp, Create<MlwBmpImage>},
    {MlwImageGif, MlwGifImage::IsGif, Create<MlwGifImage>},
    {MlwImageJpeg, MlwJpegImage::IsJpeg, Create<MlwJpegImage>},
    {MlwImagePcx, MlwPcxImage::IsPcx, Create<MlwPcxImage>},
    {MlwImageTiff, MlwTiffImage::IsTiff, Create<MlwTiffImage>},
    {MlwImageEps, MlwTiffImage::IsEps, Create<MlwTiffImage>},
};

// Computed here because the header declares the array without a bound, so sizeof needs this
// definition.
const std::size_t kMlwReaderCount = sizeof kMlwReaders / sizeof kMlwReaders[0];

const MlwReaderEntry* MlwFindReader(MlwImageType type) {
  for (std::size_t i = 0; i < kMlwReaderCount; ++i)
    if (kMlwReaders[i].type == type) return &kMlwReaders[i];
  return nullptr;
}
