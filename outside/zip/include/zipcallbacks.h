// Callbacks and result codes shared by the zip library's two halves (dzip and dunzip).
#pragma once

#include <cstdint>

#define ZIPAPI __attribute__((visibility("default")))

// Progress callback: a text (the entry's name) and a number (a percentage); the context word
// is handed back unchanged. A non-zero answer cancels the running job.
typedef int (*ZipProgressFn)(const char* text, int number, void* context);

// Query callback: six 32-bit values (ZipQueryKind, then its arguments) and the context word.
// The answer 0 lets the job go on as it would by default.
typedef int (*ZipQueryFn)(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, void* context);

// Kinds of query.
enum ZipQueryKind : int32_t {
  // dunzip: the target file exists already. a = entry index, b/c = entry size low/high.
  // Answer 0: replace it; non-zero: keep it and skip the entry.
  ZipQueryReplace = 1,
};

// Result codes of dzip and dunzip; 0 is success.
enum ZipResult : int {
  ZipOk = 0,
  ZipErrBadRecord = 1,      // null record, wrong record size or unknown function code
  ZipErrBadArgument = 2,    // a path or item pattern is missing or malformed
  ZipErrArchiveOpen = 3,    // the archive cannot be opened or created
  ZipErrRead = 4,           // a file to pack cannot be read
  ZipErrWrite = 5,          // writing the archive or an unpacked file failed
  ZipErrCancelled = 6,      // a progress callback answered non-zero
  ZipErrMemory = 7,         // out of memory
  ZipErrBadArchive = 8,     // the archive is not a zip archive or is damaged
  ZipErrUnsafeName = 9,     // an entry's name would leave the destination folder
  ZipErrPassword = 10,      // an entry is encrypted and the archive code is missing or wrong
  ZipErrUnsupported = 11,   // compression or encryption method not supported
  ZipErrNothingToDo = 12,   // no file matched the item pattern
  ZipErrDestination = 13,   // the destination folder cannot be created or entered
  ZipErrCrc = 14,           // an entry's data does not match its CRC
  ZipErrSizeMismatch = 15,  // an entry's data is longer or shorter than its declared size
  ZipErrTooLarge = 16,      // the unpack would write more than TIDEWELL_UNZIP_LIMIT bytes
};

// What a ZipResult means, in a user's words; a code outside the list gets a neutral text.
inline const char* ZipErrorText(int code) {
  switch (code) {
    case ZipOk: return "no error";
    case ZipErrBadRecord: return "the zip library refused its command record";
    case ZipErrBadArgument: return "a path or item pattern is missing or malformed";
    case ZipErrArchiveOpen: return "the archive cannot be opened or created";
    case ZipErrRead: return "a file to pack cannot be read";
    case ZipErrWrite: return "writing the archive or an unpacked file failed";
    case ZipErrCancelled: return "cancelled by the receiver";
    case ZipErrMemory: return "out of memory";
    case ZipErrBadArchive: return "the archive is not a zip archive, or it is damaged";
    case ZipErrUnsafeName: return "an entry's name would leave the destination folder or is not a plain name";
    case ZipErrPassword: return "an entry is encrypted and the code is missing or wrong";
    case ZipErrUnsupported: return "an entry's compression or encryption is not supported";
    case ZipErrNothingToDo: return "no file matched";
    case ZipErrDestination: return "the destination folder cannot be created or entered";
    case ZipErrCrc: return "an entry's data does not match its CRC";
    case ZipErrSizeMismatch: return "an entry holds more or less data than its declared size";
    case ZipErrTooLarge: return "the archive would unpack to more than TIDEWELL_UNZIP_LIMIT bytes";
  }
  return "the zip library failed with an unknown code";
}
