// Why a picture was given up: a system error code and a sentence naming the format and what
// in the file was not read. The library keeps the last one of each thread for the hosts
// (ImgGetLastError), beside the code it leaves in GetLastError.
#pragma once

#include <windows.h>

#include <cstdarg>

// The codes a reason carries.
constexpr DWORD kMlwNotRead = ERROR_NOT_SUPPORTED;       // a variant of the format this library does not read
constexpr DWORD kMlwDamaged = ERROR_INVALID_DATA;        // the data contradicts its format
constexpr DWORD kMlwTooLarge = ERROR_NOT_ENOUGH_MEMORY;  // over a size limit, or memory ran out
constexpr DWORD kMlwNoRoom = ERROR_DISK_FULL;            // the swap file could not grow or be written

struct MlwReason {
  DWORD code = 0;  // 0 while nothing failed
  char text[240] = {};

  explicit operator bool() const { return code != 0; }
  // Sets the reason unless one is set already: the first failure is the cause, what follows
  // from it is not.
  void Set(DWORD errorCode, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void SetV(DWORD errorCode, const char* format, va_list args);
  void Clear() {
    code = 0;
    text[0] = '\0';
  }
};

// The reason a picture of this thread was last given up for, and the code in GetLastError.
void MlwSetLastReason(const MlwReason& reason);
const MlwReason& MlwLastReason();
