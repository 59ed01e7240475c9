// The limits of the image library, gathered in one table in its lowest layer so that every
// layer can name them; the classes they bound name them under their own short names.
#pragma once

#include <cstdint>

// Pixel store (MlwImageData): the most rows a store takes (the row table costs memory per row).
constexpr long long kMlwMaxStoreRows = 1 << 20;
// Pixel store: the most palette entries.
constexpr int kMlwMaxPaletteEntries = 256;
// Display (MlwImagePicture): the largest side of a display or mask bitmap.
constexpr long long kMlwMaxDisplaySide = 32768;
// Display: the largest bits buffer of a display or mask bitmap.
constexpr long long kMlwMaxDisplayBytes = 1LL << 30;
// Display: the most palettes handed out to the host that are kept for deleting later.
constexpr int kMlwMaxRetiredPalettes = 8;
// Readers (MlwRasterBase): the most input a handler may keep waiting for the next chunk.
constexpr unsigned kMlwMaxKeptInputBytes = 1u << 20;
// Readers: the largest row the row builder assembles.
constexpr long long kMlwMaxRowBytes = 1LL << 24;
// BMP: the largest gap before the pixel data that is skipped; beyond it the offset is not
// believed.
constexpr unsigned long long kMlwMaxBmpGapBytes = 1u << 24;
// JPEG: the memory the decoder may use unless the host says otherwise, in megabytes.
constexpr unsigned kMlwDefaultJpegMemoryMegabytes = 1024;
// JPEG: the most scans read; a file with more is refused.
constexpr int kMlwMaxJpegScans = 500;
// JPEG: the most output passes of a multi-scan file.
constexpr int kMlwMaxJpegPasses = 16;
// TIFF: the most input the reader keeps; a file that needs more is refused.
constexpr unsigned long long kMlwMaxTiffInputBytes = 1ULL << 30;
// TIFF: the longest decoded row of a strip (all samples of a row).
constexpr long long kMlwMaxTiffStripRowBytes = 1LL << 24;
// TIFF: the values read of a per-sample tag (BitsPerSample, SampleFormat).
constexpr uint32_t kMlwMaxTiffSampleValues = 64;
// GIF output: the largest side a GIF's 16-bit size fields hold.
constexpr int kMlwMaxGifSide = 65535;
