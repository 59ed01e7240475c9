// DZIP32: packs files into a zip archive. One export, dzip, taking a command record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zipcallbacks.h"

// Function codes of ZipCommand::function.
enum ZipFunction : int32_t {
  ZipFunctionAdd = 4,      // add (or replace) the items in the archive, creating it when absent
  ZipFunctionDefault = 6,  // the value a freshly filled record holds; not a job by itself
};

// The packing command record. This is the 64-bit form of the record: the fields of the
// 32-bit record in the same order, with addresses and callbacks pointer-sized and naturally
// aligned (so there is padding, and structSize holds sizeof(ZipCommand), not 188). The record
// stays inside the process; it is never stored or sent.
struct ZipCommand {
  int32_t structSize;       // sizeof(ZipCommand)
  int32_t function;         // a ZipFunction
  const char* archivePath;  // the archive (Windows or host path)
  const char* itemList;     // blank-separated item patterns, each may be quoted (a doubled
                            // quote within quotes is one quote); wildcards in the last
                            // component. Symbolic links are never packed or followed; a
                            // file or folder name holding a control character, '\' or ':',
                            // or made of dots and blanks, fails the job (ZipErrUnsafeName)
  ZipProgressFn progressA;  // per entry: the entry's name and the percentage of entries begun
  void* progressAContext;
  ZipProgressFn progressB;  // within an entry: its name and the percentage of its bytes read
  void* progressBContext;
  int32_t storeFolderEntries;  // 0: files only (non-zero also stores the folders)
  int32_t recurse;             // non-zero: take the items' sub-folders too
  int32_t level;               // compression level 0 (store) to 9; clamped into that range
  int32_t relativeNames;       // 1: names relative to the item's folder (the only form)
  int32_t reserved1[16];
  int32_t useExclusions;      // non-zero: exclusionList is read
  const char* exclusionList;  // blank-separated, quoted patterns matched against the path
                              // below the item's folder without regard to case: '*', '?'
                              // and "[...]" (one of the characters listed; "[*]" is a
                              // literal '*')
  int32_t reserved2[5];
  int32_t encrypt;       // non-zero with a non-empty password: AES-256 encryption
  const char* password;  // the archive code; never logged or shown
  ZipQueryFn query;
  void* queryContext;
  int16_t reserved3;
  int16_t version;  // 3
  uint8_t reserved4[28];
};

static_assert(offsetof(ZipCommand, function) == 4);
static_assert(offsetof(ZipCommand, archivePath) == 8);
static_assert(offsetof(ZipCommand, itemList) == 16);
static_assert(offsetof(ZipCommand, progressA) == 24);
static_assert(offsetof(ZipCommand, progressB) == 40);
static_assert(offsetof(ZipCommand, storeFolderEntries) == 56);
static_assert(offsetof(ZipCommand, recurse) == 60);
static_assert(offsetof(ZipCommand, level) == 64);
static_assert(offsetof(ZipCommand, useExclusions) == 136);
static_assert(offsetof(ZipCommand, exclusionList) == 144);
static_assert(offsetof(ZipCommand, encrypt) == 172);
static_assert(offsetof(ZipCommand, password) == 176);
static_assert(offsetof(ZipCommand, query) == 184);
static_assert(offsetof(ZipCommand, queryContext) == 192);
static_assert(offsetof(ZipCommand, version) == 202);
static_assert(sizeof(ZipCommand) == 232);

extern "C" ZIPAPI int dzip(ZipCommand* command);
