// The reasons pictures are given up for, and the last one of each thread.
#include "store/MlwReason.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local MlwReason t_last;

}  // namespace

void MlwReason::Set(DWORD errorCode, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetV(errorCode, format, args);
  va_end(args);
}

void MlwReason::SetV(DWORD errorCode, const char* format, va_list args) {
  if (code != 0 || errorCode == 0) return;
  code = errorCode;
  std::vsnprintf(text, sizeof text, format, args);
}

void MlwSetLastReason(const MlwReason& reason) {
  t_last = reason;
  SetLastError(reason.code);
}

const MlwReason& MlwLastReason() { return t_last; }
