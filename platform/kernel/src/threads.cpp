// Threads, waits, events, mutexes, critical sections, version and sleep.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "kernel_internal.h"

namespace twk {
namespace {

// Implements Win32 threads, events, mutexes, waits and critical sections on top of pthreads and
// the C++ library. Handles lead to shared objects that each pair a mutex with a condition
// variable; Wait blocks on that pair, while TryAcquire takes the object at once or reports that it
// can't. WaitForSingleObject uses the first, and WaitForMultipleObjects polls with the second when
// given more than one handle. Named events and mutexes share one table of weak references.
// Critical sections stand apart: they are recursive pthread mutexes stored inside the caller's
// structure and have no handle.
DWORD CurrentTid() { return DWORD(syscall(SYS_gettid)); }

// The caller holds lock, and pred is tested under it, so spurious wakeups do no harm. INFINITE
// needs its own branch: taken as a number, 0xFFFFFFFF ms would run out after about 49.7 days. With
// ms 0 the predicate is tested and the result comes back without blocking.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms, Pred pred) {
  if (ms == INFINITE) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

// One condition variable serves three events: the thread has started, its suspend count has
// reached 0, and it is done. Each change therefore wakes all waiters, since waking one could pick
// a waiter whose condition is still false. Waiting takes nothing away, so a finished thread
// satisfies any number of waits.
struct ThreadObj : KObject {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, done = false;
  int suspendCount = 0;
  DWORD tid = 0, exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID param = nullptr;

  bool Waitable() const override { return true; }
  bool TryAcquire() override {
    std::lock_guard<std::mutex> lock(mu);
    return done;
  }
  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mu);
    return WaitFor(cv, lock, ms, [&] { return done; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  void Finish(DWORD code) {
    std::lock_guard<std::mutex> lock(mu);
    // The first exit code stays; a later call changes nothing.
    if (done) return;
    done = true;
    exitCode = code;
    cv.notify_all();
  }
};

thread_local std::shared_ptr<ThreadObj> t_self;

// A thread that CreateThread did not start gets its object when it first asks for one;
// the object is signalled when the thread ends.
struct AdoptedThread {
  std::shared_ptr<ThreadObj> obj;
  ~AdoptedThread() {
    if (obj) obj->Finish(0);
  }
};
thread_local AdoptedThread t_adopted;

// t_self is set by ThreadMain for threads made by CreateThread. Other threads get their object
// once and keep it in t_adopted, so repeated calls give the same object with its priority and id.
std::shared_ptr<ThreadObj> CurrentThreadObj() {
  if (t_self) return t_self;
  if (!t_adopted.obj) {
    auto obj = std::make_shared<ThreadObj>();
    obj->tid = CurrentTid();
    obj->started = true;
    t_adopted.obj = obj;
  }
  return t_adopted.obj;
}

// arg is a heap copy of the shared pointer, owned by this function from here on. The copy keeps
// the object alive even if the creator closes its handle at once.
void* ThreadMain(void* arg) {
  std::shared_ptr<ThreadObj> self(*static_cast<std::shared_ptr<ThreadObj>*>(arg));
  delete static_cast<std::shared_ptr<ThreadObj>*>(arg);
  t_self = self;
  {
    std::unique_lock<std::mutex> lock(self->mu);
    self->tid = CurrentTid();
    // Set before the suspend wait, because CreateThread blocks until started is true; the other
    // order would leave the creator of a suspended thread waiting for a resume that it can't yet
    // issue.
    self->started = true;
    self->cv.notify_all();
    self->cv.wait(lock, [&] { return self->suspendCount == 0; });
  }
  DWORD code = self->start(self->param);
  self->Finish(code);
  t_self.reset();
  return nullptr;
}

// A manual event stays signalled for every waiter until it is reset. An automatic one is cleared
// by the wait that takes it, under the same lock as the test, so one signal releases one waiter.
struct EventObj : KObject {
  std::mutex mu;
  std::condition_variable cv;
  bool manual = false, signalled = false;
  bool Waitable() const override { return true; }
  bool TryAcquire() override {
    std::lock_guard<std::mutex> lock(mu);
    if (!signalled) return false;
    if (!manual) signalled = false;
    return true;
  }
  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mu);
    if (!WaitFor(cv, lock, ms, [&] { return signalled; })) return WAIT_TIMEOUT;
    if (!manual) signalled = false;
    return WAIT_OBJECT_0;
  }
};

struct MutexObj : KObject {
  std::mutex mu;
  std::condition_variable cv;
  // Meaningful only while count is above 0; ReleaseMutex leaves the last owner's id here.
  DWORD owner = 0;
  int count = 0;
  bool Waitable() const override { return true; }
  // Needs mu held. The owner may take the mutex again: two takes give count 2, and two releases
  // are needed before another thread gets in.
  bool TakeLocked(DWORD me) {
    if (count == 0 || owner == me) {
      owner = me;
      ++count;
      return true;
    }
    return false;
  }
  bool TryAcquire() override {
    std::lock_guard<std::mutex> lock(mu);
    return TakeLocked(CurrentTid());
  }
  DWORD Wait(DWORD ms) override {
    DWORD me = CurrentTid();
    std::unique_lock<std::mutex> lock(mu);
    if (!WaitFor(cv, lock, ms, [&] { return count == 0 || owner == me; })) return WAIT_TIMEOUT;
    TakeLocked(me);
    return WAIT_OBJECT_0;
  }
};

// Named objects of this process.
std::mutex g_namesMu;
// Allocated once and not destroyed, so threads still running during process exit can use it.
// Access needs g_namesMu.
std::map<std::string, std::weak_ptr<KObject>>& Names() {
  static auto* m = new std::map<std::string, std::weak_ptr<KObject>>;
  return *m;
}

// Objects of different types share the names: asking for a mutex under a live event's name fails
// with ERROR_INVALID_HANDLE. When the name is already in use by the same type, fresh is dropped
// and the new handle refers to the existing object. The slot is weak, so a name whose object has
// gone is simply filled again.
template <class T>
HANDLE CreateNamed(LPCSTR name, std::shared_ptr<T> fresh) {
  if (!name || !*name) {
    SetErr(NO_ERROR);
    return AddHandle(fresh);
  }
  std::lock_guard<std::mutex> lock(g_namesMu);
  auto& slot = Names()[name];
  if (auto existing = slot.lock()) {
    if (!std::dynamic_pointer_cast<T>(existing)) {
      SetErr(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    SetErr(ERROR_ALREADY_EXISTS);
    return AddHandle(existing);
  }
  slot = fresh;
  SetErr(NO_ERROR);
  return AddHandle(fresh);
}

std::shared_ptr<KObject> Waitable(HANDLE h) {
  if (h == (HANDLE)(LONG_PTR)-2) return CurrentThreadObj();  // the current thread
  auto obj = GetHandle(h);
  return obj && obj->Waitable() ? obj : nullptr;
}

}  // namespace

std::shared_ptr<KObject> CurrentThreadObject() { return CurrentThreadObj(); }

}  // namespace twk

using namespace twk;

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque),
              "a critical section holds a mutex");

extern "C" {

TWAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                 LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                 DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetErr(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = std::make_shared<ThreadObj>();
  obj->start = lpStartAddress;
  obj->param = lpParameter;
  obj->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Smaller requests, 0 included, keep the default stack size.
  if (dwStackSize >= 65536) pthread_attr_setstacksize(&attr, dwStackSize);
  pthread_t t;
  auto* arg = new std::shared_ptr<ThreadObj>(obj);
  int r = pthread_create(&t, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    // ThreadMain did not run, so the copy still belongs to this function.
    delete arg;
    SetErr(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(obj->mu);
    obj->cv.wait(lock, [&] { return obj->started; });  // so that the id is known
  }
  if (lpThreadId) *lpThreadId = obj->tid;
  SetErr(NO_ERROR);
  return AddHandle(obj);
}

TWAPI DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto t = GetAs<ThreadObj>(hThread);
  if (!t) return ResumeProcessThread(hThread);
  std::lock_guard<std::mutex> lock(t->mu);
  int previous = t->suspendCount;
  // Only the step from 1 to 0 wakes the thread. A count already at 0 stays there, and the caller
  // gets 0 back.
  if (t->suspendCount > 0 && --t->suspendCount == 0) t->cv.notify_all();
  return DWORD(previous);
}

TWAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto t = hThread == (HANDLE)(LONG_PTR)-2 ? CurrentThreadObj() : GetAs<ThreadObj>(hThread);
  if (!lpExitCode) {
    SetErr(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!t) {
    // Processes' thread handles answer for the process.
    if (GetExitCodeProcess(hThread, lpExitCode)) return TRUE;
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(t->mu);
  *lpExitCode = t->done ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

TWAPI void WINAPI ExitThread(DWORD dwExitCode) {
  // The object must be marked done here, because pthread_exit does not return to the Finish call
  // in ThreadMain. Clearing t_adopted.obj leaves its destructor nothing to finish.
  if (auto self = CurrentThreadObj()) {
    self->Finish(dwExitCode);
    t_self.reset();
    t_adopted.obj.reset();
  }
  pthread_exit(nullptr);
}

TWAPI DWORD WINAPI GetCurrentThreadId(void) { return CurrentTid(); }
TWAPI HANDLE WINAPI GetCurrentThread(void) { return (HANDLE)(LONG_PTR)-2; }

TWAPI DWORD WINAPI GetThreadId(HANDLE Thread) {
  if (Thread == (HANDLE)(LONG_PTR)-2) return CurrentTid();
  auto t = GetAs<ThreadObj>(Thread);
  if (!t) {
    SetErr(ERROR_INVALID_HANDLE);
    return 0;
  }
  return t->tid;
}

TWAPI BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  auto t = hThread == (HANDLE)(LONG_PTR)-2 ? CurrentThreadObj() : GetAs<ThreadObj>(hThread);
  if (t) {
    std::lock_guard<std::mutex> lock(t->mu);
    t->priority = nPriority;  // kept; the host scheduler is not asked
  }
  return TRUE;
}

TWAPI int WINAPI GetThreadPriority(HANDLE hThread) {
  auto t = hThread == (HANDLE)(LONG_PTR)-2 ? CurrentThreadObj() : GetAs<ThreadObj>(hThread);
  if (!t) return THREAD_PRIORITY_NORMAL;
  std::lock_guard<std::mutex> lock(t->mu);
  return t->priority;
}

TWAPI void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

TWAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto obj = Waitable(hHandle);
  if (!obj) {
    SetErr(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return obj->Wait(dwMilliseconds);
}

TWAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                          DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetErr(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // All handles are resolved before waiting, so one bad handle fails the call before anything is
  // taken. The shared pointers keep the objects alive if a handle is closed during the wait.
  std::vector<std::shared_ptr<KObject>> objs;
  for (DWORD i = 0; i < nCount; ++i) {
    auto o = Waitable(lpHandles[i]);
    if (!o) {
      SetErr(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objs.push_back(o);
  }
  if (nCount == 1) return objs[0]->Wait(dwMilliseconds);
  uint64_t end = dwMilliseconds == INFINITE ? 0 : NowMs() + dwMilliseconds;
  unsigned pause = 1;
  // Marks what a wait for all has already taken. Without it, the next round would find an
  // automatic event cleared by its own earlier take, or raise a mutex's count again.
  std::vector<bool> got(nCount, false);
  for (;;) {
    if (bWaitAll) {
      // Takes what is signalled as it comes; what was taken is kept until all are in.
      bool all = true;
      for (DWORD i = 0; i < nCount; ++i) {
        if (!got[i]) got[i] = objs[i]->TryAcquire();
        all = all && got[i];
      }
      if (all) return WAIT_OBJECT_0;
    } else {
      for (DWORD i = 0; i < nCount; ++i)
        if (objs[i]->TryAcquire()) return WAIT_OBJECT_0 + i;
    }
    // Tested after the attempt, so a timeout of 0 still gives each object one try.
    if (dwMilliseconds != INFINITE && NowMs() >= end) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    // The pauses grow 1, 2, 3, 4, 5 ms and then stay at 5, so a short wait reacts quickly and a
    // long one uses little processor time.
    if (pause < 5) ++pause;
  }
}

TWAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                 BOOL bInitialState, LPCSTR lpName) {
  auto e = std::make_shared<EventObj>();
  e->manual = bManualReset;
  e->signalled = bInitialState;
  return CreateNamed(lpName, e);
}

TWAPI BOOL WINAPI SetEvent(HANDLE hEvent) {
  auto e = GetAs<EventObj>(hEvent);
  if (!e) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(e->mu);
  e->signalled = true;
  // An automatic event can satisfy one waiter, so waking more would be useless. Setting an event
  // that is already signalled adds nothing: signals are not counted.
  if (e->manual)
    e->cv.notify_all();
  else
    e->cv.notify_one();
  return TRUE;
}

TWAPI BOOL WINAPI ResetEvent(HANDLE hEvent) {
  auto e = GetAs<EventObj>(hEvent);
  if (!e) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(e->mu);
  e->signalled = false;
  return TRUE;
}

TWAPI BOOL WINAPI PulseEvent(HANDLE hEvent) {
  auto e = GetAs<EventObj>(hEvent);
  if (!e) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(e->mu);
  e->signalled = true;
  e->cv.notify_all();
  e->signalled = false;  // only waiters already blocked may see it
  return TRUE;
}

TWAPI HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
  auto m = std::make_shared<MutexObj>();
  HANDLE h = CreateNamed(lpName, m);
  // CreateNamed leaves ERROR_ALREADY_EXISTS when the handle refers to an older object. In that
  // case m is not the object behind h, and the request for initial ownership is ignored.
  if (h && bInitialOwner && GetLastError() != ERROR_ALREADY_EXISTS) m->TryAcquire();
  return h;
}

TWAPI BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto m = GetAs<MutexObj>(hMutex);
  if (!m) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(m->mu);
  if (m->count == 0 || m->owner != CurrentTid()) {
    SetErr(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Waiters are threads that do not own the mutex, so they can proceed only once the count is 0,
  // and then just one of them.
  if (--m->count == 0) m->cv.notify_one();
  return TRUE;
}

static pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) {
  return reinterpret_cast<pthread_mutex_t*>(cs->opaque);
}

TWAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // A thread may enter a section it already holds, and must leave it as many times as it entered;
  // a default mutex gives no such promise.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(MutexOf(cs), &a);
  pthread_mutexattr_destroy(&a);
}
TWAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(MutexOf(cs)); }
TWAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return pthread_mutex_trylock(MutexOf(cs)) == 0;
}
TWAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(MutexOf(cs)); }
TWAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(MutexOf(cs)); }

// Reported as an NT system (the platform identifier the stub protocol carries).
TWAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && info->dwOSVersionInfoSize != 156)) {
    SetErr(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD size = info->dwOSVersionInfoSize;
  // Everything after the size field is cleared, so the fields not set below read as 0. The size
  // itself is left as the caller gave it.
  memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  strcpy(info->szCSDVersion, "Service Pack 1");
  // The longer form continues after OSVERSIONINFOA, so its extra fields are written by offset.
  if (size == 156) {
    WORD spMajor = 1;
    memcpy(reinterpret_cast<char*>(info) + sizeof(OSVERSIONINFOA), &spMajor, sizeof spMajor);
    reinterpret_cast<unsigned char*>(info)[sizeof(OSVERSIONINFOA) + 6] = 1;  // a workstation
  }
  return TRUE;
}

// The low byte is the major version, the next byte the minor and the high word the build, the same
// values as GetVersionExA reports: 0x1DB10106.
TWAPI DWORD WINAPI GetVersion(void) { return (7601u << 16) | (1u << 8) | 6u; }

}  // extern "C"
