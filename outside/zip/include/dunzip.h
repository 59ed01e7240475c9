// DUNZIP32: unpacks a zip archive into a folder. One export, dunzip, taking a command record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zipcallbacks.h"

// Function codes of UnzipCommand::function.
enum UnzipFunction : int32_t {
  UnzipFunctionExtract = 8,  // unpack the matching entries into the destination folder
};

// The unpacking command record. This is the 64-bit form of the record: the fields of the
// 32-bit record in the same order, with addresses and callbacks pointer-sized and naturally
// aligned (so there is padding, and structSize holds sizeof(UnzipCommand), not 142). The
// record stays inside the process; it is never stored or sent.
struct UnzipCommand {
  int32_t structSize;       // sizeof(UnzipCommand)
  int32_t function;         // an UnzipFunction
  const char* archivePath;  // the archive (Windows or host path)
  int32_t reserved0;
  const char* itemList;     // blank-separated patterns of entry names; empty: every entry
  int32_t entryIndex;       // -1: select by itemList
  const char* destination;  // folder to unpack into; created when absent
  int32_t reserved1[5];
  int32_t overwrite;       // non-zero: existing files are replaced (after the query)
  int32_t useFolderNames;  // non-zero: entries keep their folders (the only form)
  int32_t quiet;
  ZipProgressFn progressB;  // within an entry: its name and the percentage of its bytes
  void* progressBContext;
  ZipProgressFn progressA;  // per entry: its name and the percentage of entries begun
  void* progressAContext;
  int32_t reserved2[4];
  int32_t decrypt;       // non-zero: password is the archive code (empty: none)
  const char* password;  // never logged or shown
  ZipQueryFn query;
  void* queryContext;
  int16_t version;  // 2
  uint8_t reserved3[32];
};

static_assert(offsetof(UnzipCommand, archivePath) == 8);
static_assert(offsetof(UnzipCommand, itemList) == 24);
static_assert(offsetof(UnzipCommand, entryIndex) == 32);
static_assert(offsetof(UnzipCommand, destination) == 40);
static_assert(offsetof(UnzipCommand, overwrite) == 68);
static_assert(offsetof(UnzipCommand, progressB) == 80);
static_assert(offsetof(UnzipCommand, progressA) == 96);
static_assert(offsetof(UnzipCommand, decrypt) == 128);
static_assert(offsetof(UnzipCommand, password) == 136);
static_assert(offsetof(UnzipCommand, query) == 144);
static_assert(offsetof(UnzipCommand, queryContext) == 152);
static_assert(offsetof(UnzipCommand, version) == 160);
static_assert(sizeof(UnzipCommand) == 200);

extern "C" ZIPAPI int dunzip(UnzipCommand* command);
