// Last error, the handle table, text functions, time, environment and memory blocks.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tw/twpath.h>

#include "kernel_internal.h"

namespace twk {

// One code per thread, so a failed call in one thread cannot overwrite what another is about to
// read through GetLastError. A thread starts at 0.
static thread_local DWORD t_lastError = 0;

void SetErr(DWORD code) { t_lastError = code; }

// Several errno values share one Windows code, so the mapping cannot be reversed. ENOENT gives
// ERROR_FILE_NOT_FOUND even when a folder in the path is what is missing, so callers that need to
// tell the two apart must do so themselves. An unlisted errno becomes ERROR_GEN_FAILURE.
DWORD ErrFromErrno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    default: return ERROR_GEN_FAILURE;
  }
}

// Call this straight after the failing system call: it reads errno, which a cleanup call such as
// close may replace.
DWORD SetErrFromErrno() {
  DWORD e = ErrFromErrno(errno);
  SetErr(e);
  return e;
}

// Uses the monotonic clock, so setting the system clock neither shortens nor stretches a wait. The
// value has no relation to the calendar.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Waits by polling TryAcquire, with sleeps that grow from 1 ms to 10 ms. The object is tried
// before the deadline is checked, so a wait of 0 ms still makes one attempt. Sleeps are not cut to
// the time left, so a timeout can be reported some milliseconds late.
DWORD KObject::Wait(DWORD ms) {
  // The sum is 64-bit, so a long finite timeout cannot wrap. For INFINITE the 0 is a filler that
  // the loop does not compare.
  uint64_t end = ms == INFINITE ? 0 : NowMs() + ms;
  unsigned pause = 1;
  for (;;) {
    if (TryAcquire()) return WAIT_OBJECT_0;
    if (ms != INFINITE && NowMs() >= end) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    if (pause < 10) ++pause;
  }
}

// Handles are small multiples of four, as on Windows; never 0 or -1.
namespace {
// A slot index and its handle value map one to one. A closed slot holds null and its index sits in
// free; mu guards both vectors, so they must change together.
struct HandleTable {
  std::mutex mu;
  std::vector<std::shared_ptr<KObject>> slots;
  std::vector<size_t> free;
};
// The table is allocated once and not deleted, so handles still resolve while static destructors
// run at exit.
HandleTable& Table() {
  static HandleTable* t = new HandleTable;
  return *t;
}
constexpr uintptr_t kHandleBase = 0x1000;
}  // namespace

// Reuses the most recently freed slot before growing the vector. Slot 5 yields 0x1000 + 5 * 4 =
// 0x1014. Because slots are reused, a stale handle value can later name a different object.
HANDLE AddHandle(std::shared_ptr<KObject> obj) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  size_t i;
  if (!t.free.empty()) {
    i = t.free.back();
    t.free.pop_back();
    t.slots[i] = std::move(obj);
  } else {
    i = t.slots.size();
    t.slots.push_back(std::move(obj));
  }
  return (HANDLE)(kHandleBase + i * 4);
}

// Checks only the form of the value: 0x1014 gives slot 5, while 0x1015 is refused for not being a
// multiple of four from the base. The caller must still compare i with the size of the table while
// holding the lock.
static bool SlotOf(HANDLE h, size_t& i) {
  uintptr_t v = (uintptr_t)h;
  if (v < kHandleBase || (v - kHandleBase) % 4) return false;
  i = (v - kHandleBase) / 4;
  return true;
}

// Returns a shared reference, so the object outlives a CloseHandle made by another thread while
// the caller is using it. A closed slot yields null, just as a malformed or out-of-range handle
// does.
std::shared_ptr<KObject> GetHandle(HANDLE h) {
  HandleTable& t = Table();
  size_t i;
  std::lock_guard<std::mutex> lock(t.mu);
  if (!SlotOf(h, i) || i >= t.slots.size()) return nullptr;
  return t.slots[i];
}

// Empties the slot and hands the table's reference to the caller. The object's destructor
// therefore runs after the table lock is released, and may itself use handles without a deadlock.
// The null check stops a second close from putting the same index in the free list twice.
std::shared_ptr<KObject> TakeHandle(HANDLE h) {
  HandleTable& t = Table();
  size_t i;
  std::lock_guard<std::mutex> lock(t.mu);
  if (!SlotOf(h, i) || i >= t.slots.size() || !t.slots[i]) return nullptr;
  auto obj = std::move(t.slots[i]);
  t.slots[i].reset();
  t.free.push_back(i);
  return obj;
}

}  // namespace twk

using namespace twk;

extern "C" {

TWAPI DWORD WINAPI GetLastError(void) { return t_lastError; }
TWAPI void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

TWAPI BOOL WINAPI CloseHandle(HANDLE hObject) {
  auto obj = TakeHandle(hObject);
  if (!obj) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;  // the object goes when its last holder lets go
}

// The new handle refers to the same object, not a copy, so state such as a file position is shared
// between the two. The process handles, access mask and inherit flag are not consulted.
TWAPI BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                  HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle, DWORD dwDesiredAccess,
                                  BOOL bInheritHandle, DWORD dwOptions) {
  // The current thread's pseudo handle becomes a real one.
  auto obj = hSourceHandle == (HANDLE)(LONG_PTR)-2 ? CurrentThreadObject() : GetHandle(hSourceHandle);
  if (!obj || !lpTargetHandle) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpTargetHandle = AddHandle(obj);
  // The source is closed after the new handle exists, so the object keeps at least one holder
  // throughout.
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) TakeHandle(hSourceHandle);
  return TRUE;
}

// ---- text
TWAPI LPSTR WINAPI CharLowerA(LPSTR lpsz) {
  // A value below 0x10000 is a single character passed in place of a pointer, and the folded
  // character comes back the same way. The cast through unsigned char keeps a byte such as 0xE9
  // from being sign-extended into a large pointer value.
  if (((uintptr_t)lpsz >> 16) == 0) return (LPSTR)(uintptr_t)(unsigned char)FoldLower(char((uintptr_t)lpsz));
  for (char* p = lpsz; *p; ++p) *p = FoldLower(*p);
  return lpsz;
}

TWAPI LPSTR WINAPI CharUpperA(LPSTR lpsz) {
  if (((uintptr_t)lpsz >> 16) == 0) return (LPSTR)(uintptr_t)(unsigned char)FoldUpper(char((uintptr_t)lpsz));
  for (char* p = lpsz; *p; ++p) *p = FoldUpper(*p);
  return lpsz;
}

// Works by count, not by terminator: zero bytes inside the range are passed over and the buffer
// needs no ending zero.
TWAPI DWORD WINAPI CharLowerBuffA(LPSTR lpsz, DWORD cchLength) {
  if (!lpsz) return 0;
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = FoldLower(lpsz[i]);
  return cchLength;
}

TWAPI DWORD WINAPI CharUpperBuffA(LPSTR lpsz, DWORD cchLength) {
  if (!lpsz) return 0;
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = FoldUpper(lpsz[i]);
  return cchLength;
}

// One byte is one character here. At the terminator the pointer stays put, so a loop cannot step
// past the end.
TWAPI LPSTR WINAPI CharNextA(LPCSTR lpsz) { return (LPSTR)(*lpsz ? lpsz + 1 : lpsz); }
TWAPI LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) {
  return (LPSTR)(lpszCurrent > lpszStart ? lpszCurrent - 1 : lpszStart);
}
static bool AsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
TWAPI BOOL WINAPI IsCharAlphaA(CHAR ch) { return AsciiAlpha(ch); }
TWAPI BOOL WINAPI IsCharAlphaNumericA(CHAR ch) { return AsciiAlpha(ch) || (ch >= '0' && ch <= '9'); }
TWAPI BOOL WINAPI IsCharUpperA(CHAR ch) { return ch >= 'A' && ch <= 'Z'; }
TWAPI BOOL WINAPI IsCharLowerA(CHAR ch) { return ch >= 'a' && ch <= 'z'; }

TWAPI int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? int(strlen(lpString)) : 0; }

TWAPI LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return strcpy(lpString1, lpString2);
}

// iMaxLength counts the terminator: with 4, "abcdef" is stored as "abc" plus a zero. With a length
// of 0 or less nothing is written, not even the terminator.
TWAPI LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2 || iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

TWAPI LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return strcat(lpString1, lpString2);
}

// A null string compares as an empty one, and strcmp's result is reduced to -1, 0 or 1.
TWAPI int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
  int r = strcmp(a ? a : "", b ? b : "");
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

TWAPI int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return TwCompareNoCase(a ? a : "", b ? b : ""); }

// Windows' 'l' size means 32 bits; on this host it would mean 64, so it is dropped for
// the integer conversions (the arguments are LONG or DWORD).
TWAPI int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  if (!lpOut || !lpFmt) return 0;
  std::string fmt;
  // The format is rebuilt one conversion at a time: flags, width and precision are copied, then
  // the size prefix is examined. "%08lx" becomes "%08x", and "%%" passes through because its
  // second percent sign is taken as the conversion letter.
  for (const char* p = lpFmt; *p; ++p) {
    fmt += *p;
    if (*p != '%') continue;
    ++p;
    while (*p && strchr("-+ #0123456789.", *p)) fmt += *p++;
    // A double l is left alone, since long long is 64 bits on both systems.
    if (*p == 'l' && p[1] != 'l' && p[1] && strchr("diuxXoc", p[1])) ++p;
    if (*p == 'h' && p[1] == 's') ++p;
    if (!*p) break;
    fmt += *p;
  }
  // The caller's buffer must have room for up to 1024 characters and a terminator. vsnprintf
  // returns the length the full text would have had, so the result is capped below to what was
  // stored.
  int n = vsnprintf(lpOut, 1025, fmt.c_str(), arglist);
  if (n < 0) {
    lpOut[0] = 0;
    return 0;
  }
  return n > 1024 ? 1024 : n;
}

TWAPI int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list ap;
  va_start(ap, lpFmt);
  int n = wvsprintfA(lpOut, lpFmt, ap);
  va_end(ap);
  return n;
}

// ---- time
TWAPI DWORD WINAPI GetTickCount(void) { return DWORD(NowMs()); }

// Counted in units of 100 ns: 11644473600 seconds times 10000000.
static const uint64_t kEpochDiff100ns = 116444736000000000ull;  // 1601 to 1970

// Shared by the three functions that fill a SYSTEMTIME. tm counts years from 1900 and months from
// 0, hence the two additions; the weekday needs none, as both sides count from Sunday as 0.
static void UnixToSystemTime(time_t secs, unsigned ms, bool local, LPSYSTEMTIME st) {
  tm t;
  if (local)
    localtime_r(&secs, &t);
  else
    gmtime_r(&secs, &t);
  st->wYear = WORD(t.tm_year + 1900);
  st->wMonth = WORD(t.tm_mon + 1);
  st->wDayOfWeek = WORD(t.tm_wday);
  st->wDay = WORD(t.tm_mday);
  st->wHour = WORD(t.tm_hour);
  st->wMinute = WORD(t.tm_min);
  st->wSecond = WORD(t.tm_sec);
  st->wMilliseconds = WORD(ms);
}

TWAPI void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  UnixToSystemTime(tv.tv_sec, unsigned(tv.tv_usec / 1000), false, lpSystemTime);
}

TWAPI void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  UnixToSystemTime(tv.tv_sec, unsigned(tv.tv_usec / 1000), true, lpSystemTime);
}

TWAPI void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t v = uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100 + kEpochDiff100ns;
  ft->dwLowDateTime = DWORD(v);
  ft->dwHighDateTime = DWORD(v >> 32);
}

// Times before 1970 are raised to 1970, which keeps the unsigned subtraction from wrapping. The
// remainder below one second is in 100 ns units, so 1234567 becomes 123 ms.
TWAPI BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st) return FALSE;
  uint64_t v = (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  if (v < kEpochDiff100ns) v = kEpochDiff100ns;
  v -= kEpochDiff100ns;
  UnixToSystemTime(time_t(v / 10000000ull), unsigned(v % 10000000ull / 10000), false, st);
  return TRUE;
}

// Adds the zone offset in force at that moment, daylight saving included, not the one in force
// now. One hour east adds 36000000000 units. A negative offset wraps when cast to unsigned, and
// the addition wraps back, which amounts to a subtraction.
TWAPI BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME out) {
  if (!ft || !out) return FALSE;
  uint64_t v = (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  time_t secs = time_t((v > kEpochDiff100ns ? v - kEpochDiff100ns : 0) / 10000000ull);
  tm t;
  localtime_r(&secs, &t);
  v += uint64_t(int64_t(t.tm_gmtoff) * 10000000);
  out->dwLowDateTime = DWORD(v);
  out->dwHighDateTime = DWORD(v >> 32);
  return TRUE;
}

// ---- environment
TWAPI DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  const char* v = lpName ? getenv(lpName) : nullptr;
  if (!v) {
    SetErr(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOut(v, lpBuffer, nSize);
}

// A null value removes the variable, while an empty string keeps it with empty content. An
// existing value is overwritten.
TWAPI BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
  if (!lpName || !*lpName) {
    SetErr(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int r = lpValue ? setenv(lpName, lpValue, 1) : unsetenv(lpName);
  if (r != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  return TRUE;
}

TWAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString && getenv("TIDEWELL_DEBUG_OUTPUT")) fputs(lpOutputString, stderr);
}

// The product is formed in 64 bits, so it cannot overflow. Adding half the divisor rounds: 7 * 1 /
// 2 gives (7 + 1) / 2 = 4, and -7 gives -4, because rounding is done on magnitudes. The result -1
// also reports a zero divisor or a quotient that does not fit, so it is ambiguous.
TWAPI int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  int64_t p = int64_t(nNumber) * nNumerator;
  bool negative = (p < 0) != (nDenominator < 0);
  uint64_t ap = uint64_t(p < 0 ? -p : p),
           ad = uint64_t(nDenominator < 0 ? -int64_t(nDenominator) : nDenominator);
  int64_t r = int64_t((ap + ad / 2) / ad);  // half away from zero
  if (negative) r = -r;
  if (r > INT32_MAX || r < INT32_MIN) return -1;
  return int(r);
}

TWAPI LONG WINAPI InterlockedIncrement(LONG volatile* a) {
  return __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST);
}
TWAPI LONG WINAPI InterlockedDecrement(LONG volatile* a) {
  return __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST);
}
TWAPI LONG WINAPI InterlockedExchange(LONG volatile* t, LONG v) {
  return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
// Returns the value found before the call. On a mismatch the builtin stores that value in c; on a
// match c already equals it.
TWAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* d, LONG x, LONG c) {
  __atomic_compare_exchange_n(d, &c, x, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return c;
}

// ---- memory blocks: a size header in front of the block.
namespace {
// The 16-byte alignment makes the header 16 bytes long, so the block after it keeps the alignment
// that malloc gives.
struct alignas(16) BlockHeader {
  size_t size;
  size_t magic;
};
constexpr size_t kMagic = 0x7477424c4f434bull;
// Steps back one header from the block pointer and checks its mark. The bytes before p must be
// readable, so p has to be the start of a block, not an arbitrary address.
BlockHeader* HeaderOf(void* p) {
  if (!p) return nullptr;
  auto* h = static_cast<BlockHeader*>(p) - 1;
  return h->magic == kMagic ? h : nullptr;
}
}  // namespace

TWAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  // The limit also keeps the sum of header and size below from overflowing.
  if (dwBytes > (SIZE_T(1) << 40)) {
    SetErr(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* h = static_cast<BlockHeader*>((uFlags & GMEM_ZEROINIT) ? calloc(1, sizeof(BlockHeader) + dwBytes)
                                                               : malloc(sizeof(BlockHeader) + dwBytes));
  if (!h) {
    SetErr(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  h->size = dwBytes;
  h->magic = kMagic;
  return h + 1;
}

// The block may move, so the old pointer must be dropped on success. On failure realloc leaves the
// old block intact and the caller still owns it. With GMEM_ZEROINIT only the bytes gained are
// cleared.
TWAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  BlockHeader* h = HeaderOf(hMem);
  if (!h) {
    SetErr(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  size_t old = h->size;
  auto* n = static_cast<BlockHeader*>(realloc(h, sizeof(BlockHeader) + dwBytes));
  if (!n) {
    SetErr(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if ((uFlags & GMEM_ZEROINIT) && dwBytes > old)
    memset(reinterpret_cast<char*>(n + 1) + old, 0, dwBytes - old);
  n->size = dwBytes;
  return n + 1;
}

TWAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem) { return HeaderOf(hMem) ? hMem : nullptr; }
TWAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem) { return FALSE; }  // no lock count left
TWAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  BlockHeader* h = HeaderOf(hMem);
  return h ? h->size : 0;
}
// Returns null on success and the handle itself on failure. Freeing null counts as success.
TWAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  BlockHeader* h = HeaderOf(hMem);
  if (!h) {
    SetErr(ERROR_INVALID_HANDLE);
    return hMem;
  }
  h->magic = 0;
  free(h);
  return nullptr;
}
TWAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) { return GlobalAlloc(uFlags, uBytes); }
TWAPI HLOCAL WINAPI LocalFree(HLOCAL hMem) { return GlobalFree(hMem); }
TWAPI LPVOID WINAPI LocalLock(HLOCAL hMem) { return GlobalLock(hMem); }
TWAPI BOOL WINAPI LocalUnlock(HLOCAL hMem) { return FALSE; }

}  // extern "C"
