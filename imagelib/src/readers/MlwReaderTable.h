// The one table of format readers. The dispatcher tests each entry's signature on the first
// chunk, in table order, and creates the reader of the first entry that matches. A format
// whose reader is not built has no entry, so its files are not a picture this library reads.
#pragma once

#include <MlwTypes.h>

#include <cstddef>

class MlwRasterBase;
class MlwRasterImage;

struct MlwReaderEntry {
  MlwImageType type;
  // The reader's own signature test (its static IsX): 1 when the chunk's leading bytes match.
  int (*matches)(const unsigned char* data, unsigned length);
  // Creates the reader with the dispatcher as its owner, or gives null when memory is short.
  MlwRasterBase* (*create)(MlwRasterImage* owner);
};

extern const MlwReaderEntry kMlwReaders[];
extern const std::size_t kMlwReaderCount;

// The entry of a format, or null when no reader for it is built.
const MlwReaderEntry* MlwFindReader(MlwImageType type);
