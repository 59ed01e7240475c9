// A libzip source that reads one host file and reports the reading through the record's
// progress callbacks, so the caller hears of each entry as libzip packs it.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

#include "DeflatePool.h"
#include "zipcallbacks.h"

struct PackProgress {
  ZipProgressFn entryFn = nullptr;  // called when an entry is begun
  void* entryContext = nullptr;
  ZipProgressFn bytesFn = nullptr;  // called as an entry's bytes are read
  void* bytesContext = nullptr;
  uint64_t entriesBegun = 0;
  uint64_t entryCount = 0;
  bool cancelled = false;
  bool readFailed = false;
};

// A new source for `hostPath` stored under `entryName`; null on failure.
zip_source_t* CreateFileSource(zip_t* archive, const std::string& hostPath, const std::string& entryName,
                               PackProgress* progress);

// A new source for entry `index` of `pool`, already deflated there, stored under
// `entryName`; it reports the same progress as a file source of the same file.
zip_source_t* CreateHeldSource(zip_t* archive, DeflatePool* pool, size_t index, const std::string& entryName,
                               PackProgress* progress);
