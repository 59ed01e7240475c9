// Per-thread message queues: sent messages (which run inside the receiver's message calls
// and inside its own waiting sends), posted messages, the quit flag and timers.
#include "user_internal.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

// Weak references: with no definition linked in, their addresses are null, so a caller has to test
// before it calls, as SetErr does.
extern "C" DWORD WINAPI GetCurrentThreadId(void) __attribute__((weak));
extern "C" void WINAPI SetLastError(DWORD) __attribute__((weak));

namespace twu {

State& S() {
  static State* s = new State;  // never destroyed: threads may outlive static destruction
  return *s;
}

DWORD CurrentTid() {
  static thread_local DWORD tid = (DWORD)syscall(SYS_gettid);
  return tid;
}

namespace {
// getpid is a system call; the message paths ask for it on every send. A forked child
// forgets the parent's value.
std::atomic<DWORD> g_pid{0};
}  // namespace

DWORD CurrentPid() {
  DWORD pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    // The static initializer registers the handler once, and does so before the pid is stored. A
    // fork that happens after the store therefore resets the value in the child to 0, and the
    // child's next call asks the system again.
    static const int registered = pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
    (void)registered;
    pid = (DWORD)getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Milliseconds on the monotonic clock, so setting the wall clock does not move timer deadlines.
// For example, 5 s and 250000000 ns give 5250.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void SetErr(DWORD code) {
  if (SetLastError) SetLastError(code);
}

// Callable from any thread, after the change it announces has been made. It bumps seq in every
// case, but makes a system call only if the owner has declared that it sleeps, and in the way that
// fits the kind of sleep.
void Queue::Wake() {
  // Sequentially consistent on both sides: either the owner sees the new seq before it
  // sleeps, or we see that it sleeps.
  seq.fetch_add(1);
  int how = sleeping.load();
  if (how == kOnFutex) {
    syscall(SYS_futex, &seq, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  } else if (how == kOnPoll) {
    // Adding to the eventfd counter makes it readable, which ends the poll in WaitQueue. It stays
    // readable until it is read there.
    uint64_t one = 1;
    ssize_t r = write(efd, &one, sizeof one);
    (void)r;
  }
}

namespace {

void ThreadGone(const std::shared_ptr<Queue>& q);

// Ends the queue with its thread: its windows go, waiting senders get 0.
struct QueueHolder {
  std::shared_ptr<Queue> q;
  ~QueueHolder() {
    if (q) ThreadGone(q);
  }
};
thread_local QueueHolder t_holder;

// Runs on the ending thread. The global tables are cleaned first, so FindQueue no longer hands the
// queue out; then the queue is closed to new sends, and last the senders still waiting are
// released. The two locks are taken one after the other, not nested.
void ThreadGone(const std::shared_ptr<Queue>& q) {
  std::vector<HWND> mine;
  {
    std::lock_guard<std::mutex> lk(S().m);
    for (auto& [h, w] : S().windows)
      if (w->tid == q->tid) mine.push_back(h);
    // The handles were collected beforehand because erasing from the map inside the loop over it
    // would invalidate the loop's iterator.
    for (HWND h : mine) {
      auto it = S().windows.find(h);
      if (it == S().windows.end()) continue;
      if (!(it->second->style & WS_CHILD)) RemoveWindowFile(h);
      S().windows.erase(it);
      auto& tl = S().topLevel;
      tl.erase(std::remove(tl.begin(), tl.end(), h), tl.end());
    }
    S().queues.erase(q->tid);
    auto& hooks = S().hooks;
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [&](const Hook& k) { return k.tid == q->tid; }),
                hooks.end());
  }
  std::deque<std::shared_ptr<SentItem>> pending;
  {
    std::lock_guard<std::mutex> lk(q->m);
    // Set under the same lock as the swap. SendMessageA tests alive under this lock before it
    // appends, so an item is either in pending and gets completed below, or is refused at once.
    // Without that, a sender could wait forever.
    q->alive = false;
    pending.swap(q->sent);
  }
  for (auto& item : pending) {
    item->error = ERROR_INVALID_WINDOW_HANDLE;
    CompleteSent(item, 0);
  }
}

}  // namespace

// The first call on a thread creates its queue and enters it in the global table, which is how
// other threads reach it. Later calls return the one in thread-local storage.
std::shared_ptr<Queue> MyQueue() {
  if (t_holder.q) return t_holder.q;
  auto q = std::make_shared<Queue>();
  q->tid = CurrentTid();
  // Non-blocking, so reading the counter while it is zero returns at once instead of hanging the
  // thread.
  q->efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard<std::mutex> lk(S().m);
    S().queues[q->tid] = q;
  }
  // Set before StartService, so a nested MyQueue call on this thread would find this queue and not
  // create a second one.
  t_holder.q = q;
  StartService();
  return q;
}

std::shared_ptr<Queue> FindQueue(DWORD tid) {
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().queues.find(tid);
  return it == S().queues.end() ? nullptr : it->second;
}

// How long a waiting thread spins before it sleeps: a peer that answers within this time
// costs no system call and no context switch on either side. Senders and receivers that
// work in a tight loop stay within it; an idle thread gives up its core after it.
int64_t SpinNs() {
  // With a single processor the peer cannot run while we spin, so the spin time is 0 there.
  // Otherwise it is 100000 ns, a tenth of a millisecond.
  static const int64_t ns = sysconf(_SC_NPROCESSORS_ONLN) > 1 ? 100000 : 0;
  return ns;
}

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void SpinYield() { sched_yield(); }

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits until seq differs from seen, fd reports an event, or the time is up; a negative timeout
// means no limit. The caller must read seen before it looks at its queue, or a message arriving in
// between goes unnoticed. The result is fd's poll bits, or 0. A return does not promise a message,
// so callers loop and look again.
int WaitQueue(const std::shared_ptr<Queue>& q, uint32_t seen, int fd, short events, int timeoutMs,
              bool noSpin) {
  if (q->seq.load() != seen || timeoutMs == 0) {
    // The socket is looked at all the same: its answer may have come before what woke us.
    if (fd < 0) return 0;
    pollfd pf{fd, events, 0};
    return poll(&pf, 1, 0) > 0 ? pf.revents : 0;
  }
  int64_t start = NowNs();
  int64_t spin = noSpin || fd >= 0 ? 0 : SpinNs();
  if (timeoutMs > 0) spin = std::min<int64_t>(spin, (int64_t)timeoutMs * 1000000);
  for (unsigned round = 0; spin > 0; ++round) {
    // The clock is read once per 64 checks, to keep the checks themselves cheap. A break after
    // taking channel requests leaves only this inner loop; the next round then sees a changed seq.
    for (int i = 0; i < 64; ++i) {
      if (q->seq.load(std::memory_order_relaxed) != seen) {
        // The relaxed load keeps the spin cheap. The fence orders it before the caller's next
        // reads, so the caller sees what was written before the Wake.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return 0;
      }
      CpuRelax();
      // A request for one of our windows may wait in a channel: taking it here saves the
      // service's turn (it lands in its window's queue, which ends this wait if it is ours).
      if (i % 4 == 3 && TakeChannelRequests()) break;
    }
    if (NowNs() - start >= spin) break;
    // About every 14 us: a spinner must not keep a thread it waits for from running.
    if (round % 8 == 7) SpinYield();
  }
  int left = timeoutMs;
  if (timeoutMs > 0) {
    int64_t spent = (NowNs() - start) / 1000000;
    // At least 1, because a negative value would mean an endless wait. If the thread lost the
    // processor during the spin and 7 ms of a 5 ms timeout are gone, the difference is -2 and left
    // becomes 1.
    left = (int)std::max<int64_t>(1, timeoutMs - spent);
  }
  if (fd < 0) {
    // The order matters: announce the sleep, then read seq again. A Wake that bumps seq after this
    // check finds kOnFutex and issues the futex wake. If it comes just before the system call, the
    // kernel compares seq with seen itself and does not sleep.
    q->sleeping.store(kOnFutex);
    if (q->seq.load() == seen) {
      // The futex timeout is relative: 1500 ms becomes 1 s and 500000000 ns. A negative left
      // passes a null pointer instead, which means no limit.
      timespec ts{left / 1000, (long)(left % 1000) * 1000000};
      syscall(SYS_futex, &q->seq, FUTEX_WAIT_PRIVATE, seen, left >= 0 ? &ts : nullptr, nullptr, 0);
    }
    q->sleeping.store(kAwake);
    return 0;
  }
  // A futex wait cannot watch a descriptor as well, so here the thread polls the eventfd and fd
  // together. The store and the second look at seq follow the same order as above.
  q->sleeping.store(kOnPoll);
  int bits = 0;
  if (q->seq.load() == seen) {
    pollfd pf[2] = {{q->efd, POLLIN, 0}, {fd, events, 0}};
    if (poll(pf, 2, left) > 0) bits = pf[1].revents;
    if (pf[0].revents & POLLIN) {
      // Reading resets the counter to zero; left as it is, it would end each later poll at once.
      uint64_t v;
      ssize_t rr = read(q->efd, &v, sizeof v);
      (void)rr;
    }
  } else {
    // A wake came before the sleep. The descriptor still gets a look without waiting, so its event
    // is not lost to the caller.
    pollfd pf{fd, events, 0};
    if (poll(&pf, 1, 0) > 0) bits = pf.revents;
  }
  q->sleeping.store(kAwake);
  return bits;
}

void PostToQueue(const std::shared_ptr<Queue>& q, const MSG& msg, DWORD senderPid) {
  {
    std::lock_guard<std::mutex> lk(q->m);
    q->posted.push_back(PostedMsg{msg, senderPid});
  }
  q->Wake();
}

void CompleteSent(const std::shared_ptr<SentItem>& item, LRESULT result) {
  if (item->remote) {
    ReplyRemote(item, result);
    item->done = true;
    return;
  }
  item->result = result;
  // Stored after result, since the sender reads result and error as soon as it sees done. The Wake
  // comes last, so that the sender's next look finds done set.
  item->done = true;
  if (item->waiter) item->waiter->Wake();
}

void DeliverSent(const std::shared_ptr<SentItem>& item) {
  LPARAM l = item->lParam;
  COPYDATASTRUCT cds{};
  std::string text;
  std::vector<char> buf;
  if (item->marshal == kMarshalCopyData) {
    if (!item->cdsNull) {
      cds.dwData = item->cdsData;
      cds.cbData = (DWORD)item->data.size();
      cds.lpData = item->data.empty() ? nullptr : item->data.data();
      l = (LPARAM)&cds;
    } else {
      l = 0;
    }
  } else if (item->marshal == kMarshalSetText) {
    text.assign(item->data.begin(), item->data.end());
    l = item->cdsNull ? 0 : (LPARAM)text.c_str();
  } else if (item->marshal == kMarshalGetText) {
    size_t n = std::min<size_t>(item->wParam, 1u << 20);
    buf.assign(n + 1, 0);
    l = (LPARAM)buf.data();
  }
  WPARAM w = item->wParam;
  if (item->marshal == kMarshalGetText) w = std::min<size_t>(item->wParam, 1u << 20);
  auto q = MyQueue();
  ++q->inSend;
  LRESULT r = 0;
  auto win = FindWindowObj(item->hwnd);
  if (win && win->tid == CurrentTid()) {
    if (item->marshal == kMarshalListText) {
      // The item's length first, for a buffer that holds it.
      LRESULT len = CallProc(item->hwnd, LB_GETTEXTLEN, w, 0);
      if (len < 0 || len > (1 << 20)) {
        r = LB_ERR;
      } else {
        buf.assign((size_t)len + 1, 0);
        r = CallProc(item->hwnd, LB_GETTEXT, w, (LPARAM)buf.data());
        if (r >= 0) item->replyText.assign(buf.data(), strnlen(buf.data(), buf.size()));
      }
    } else {
      SetNextMessageSource(item->senderPid, true);
      r = CallProc(item->hwnd, item->msg, w, l);
    }
  } else {
    item->error = ERROR_INVALID_WINDOW_HANDLE;  // destroyed while the message waited
  }
  --q->inSend;
  if (item->marshal == kMarshalGetText) item->replyText.assign(buf.data(), strnlen(buf.data(), buf.size()));
  CompleteSent(item, r);
}

bool RunOneSent(const std::shared_ptr<Queue>& q) {
  std::shared_ptr<SentItem> item;
  {
    std::lock_guard<std::mutex> lk(q->m);
    if (q->sent.empty()) return false;
    item = q->sent.front();
    q->sent.pop_front();
  }
  // Delivered with the lock released, because the window procedure may post to this same queue,
  // which takes q->m again.
  DeliverSent(item);
  return true;
}

bool RunSentMessages(const std::shared_ptr<Queue>& q) {
  bool any = false;
  while (RunOneSent(q)) any = true;
  return any;
}

// Calls only the calling thread's newest WH_CBT hook; older ones run if that hook passes the call
// on through CallNextHookEx. The procedure is called outside the lock, since the hook functions it
// may use take S().m themselves.
LRESULT RunCbtHooks(int code, WPARAM wParam, LPARAM lParam) {
  HOOKPROC first = nullptr;
  {
    std::lock_guard<std::mutex> lk(S().m);
    DWORD tid = CurrentTid();
    // Newest first.
    for (auto it = S().hooks.rbegin(); it != S().hooks.rend(); ++it)
      if (it->tid == tid && it->id == WH_CBT) {
        first = it->proc;
        break;
      }
  }
  return first ? first(code, wParam, lParam) : 0;
}

namespace {

// The latest posted message this thread took, and who posted it: DispatchMessageA hands
// that sender on when it is given the same message.
thread_local PostedMsg t_lastTaken{};

bool SameMessage(const MSG& a, const MSG& b) {
  return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam &&
         a.time == b.time;
}

// WM_QUIT passes any filter. A range of 0 to 0 means no range, a window of -1 selects messages
// without a window, and a real window also accepts messages for its children.
bool MatchFilter(const MSG& m, HWND hWnd, UINT lo, UINT hi) {
  if (m.message == WM_QUIT) return true;
  if (lo || hi) {
    if (m.message < lo || m.message > hi) return false;
  }
  if (hWnd == (HWND)-1) return m.hwnd == nullptr;
  if (hWnd) return m.hwnd == hWnd || IsChild(hWnd, m.hwnd);
  return true;
}

// One message for the filter, or false. Drops messages of windows that are gone.
bool TakePosted(const std::shared_ptr<Queue>& q, MSG* out, HWND hWnd, UINT lo, UINT hi, bool remove) {
  for (;;) {
    bool found = false;
    MSG m{};
    DWORD sender = 0;
    {
      std::lock_guard<std::mutex> lk(q->m);
      for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (!MatchFilter(it->msg, hWnd, lo, hi)) continue;
        m = it->msg;
        sender = it->senderPid;
        found = true;
        if (remove || (m.hwnd && !FindWindowObj(m.hwnd))) q->posted.erase(it);
        break;
      }
    }
    if (!found) return false;
    if (m.hwnd && !FindWindowObj(m.hwnd)) continue;
    *out = m;
    t_lastTaken = PostedMsg{m, sender};
    return true;
  }
}

// Quit is a flag, not an entry in posted, so Retrieve can report it after the posted messages that
// match. The caller's filter is not consulted, and a peek leaves the flag set.
bool TakeQuit(const std::shared_ptr<Queue>& q, MSG* out, bool remove) {
  std::lock_guard<std::mutex> lk(q->m);
  if (!q->quit) return false;
  *out = MSG{};
  out->message = WM_QUIT;
  out->wParam = (WPARAM)q->quitCode;
  out->time = (DWORD)NowMs();
  if (remove) q->quit = false;
  return true;
}

// Timer messages are made on demand from the due times; none is stored in posted. The timers are
// used without a lock, so q must be the calling thread's own queue.
bool TakeTimer(const std::shared_ptr<Queue>& q, MSG* out, HWND hWnd, UINT lo, UINT hi, bool remove) {
  uint64_t now = NowMs();
  for (auto& t : q->timers) {
    if (t.due > now) continue;
    MSG m{};
    m.hwnd = t.hwnd;
    m.message = WM_TIMER;
    m.wParam = t.id;
    m.lParam = (LPARAM)t.proc;
    m.time = (DWORD)now;
    if (!MatchFilter(m, hWnd, lo, hi) && !(hWnd == nullptr)) continue;
    if ((lo || hi) && (WM_TIMER < lo || WM_TIMER > hi)) continue;
    // The next due time counts from now, not from the missed one, so late ticks merge. With an
    // elapse of 50 and a due time of 1000, taking it at 1180 yields one message and a new due time
    // of 1230.
    if (remove) t.due = now + t.elapse;
    *out = m;
    return true;
  }
  return false;
}

// The timeout for WaitQueue: -1 without timers, 0 if one is due already. The cap of 1000000 ms
// keeps the value within int; for a later timer the waiting loop simply goes round again.
int NextTimerWait(const std::shared_ptr<Queue>& q) {
  if (q->timers.empty()) return -1;
  uint64_t now = NowMs(), best = UINT64_MAX;
  for (auto& t : q->timers) best = std::min(best, t.due);
  return best <= now ? 0 : (int)std::min<uint64_t>(best - now, 1000000);
}

// The order sets the priority: sent messages run first and are not returned, then come posted
// messages, then quit, then timers. A due timer is therefore seen only when no posted message
// matches and no quit is pending.
bool Retrieve(MSG* msg, HWND hWnd, UINT lo, UINT hi, bool remove) {
  auto q = MyQueue();
  RunSentMessages(q);
  if (TakePosted(q, msg, hWnd, lo, hi, remove)) return true;
  if (TakeQuit(q, msg, remove)) return true;
  if (TakeTimer(q, msg, hWnd, lo, hi, remove)) return true;
  return false;
}

// SendMessageA with a bound: timeoutMs < 0 waits as long as the receiver takes. *delivered
// tells whether the window's procedure handled the message.
LRESULT Send(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, int timeoutMs, bool* delivered) {
  *delivered = false;
  if (!hWnd) {
    SetErr(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto w = FindWindowObj(hWnd);
  if (!w) {
    if (IsOwnHandle(hWnd)) {
      SetErr(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    return RemoteSend(hWnd, Msg, wParam, lParam, timeoutMs, delivered);
  }
  if (w->tid == CurrentTid()) {
    *delivered = true;
    return CallProc(hWnd, Msg, wParam, lParam);
  }
  // Another thread of this process: queue it and wait, running what is sent to us.
  auto target = w->queue;
  auto me = MyQueue();
  auto item = std::make_shared<SentItem>();
  item->hwnd = hWnd;
  item->msg = Msg;
  item->wParam = wParam;
  item->lParam = lParam;
  item->waiter = me;  // senderPid 0: this process
  if (Msg == WM_COPYDATA) {
    // The receiver gets its own copy of the data.
    item->marshal = kMarshalCopyData;
    auto* cds = (const COPYDATASTRUCT*)lParam;
    if (!cds) {
      item->cdsNull = true;
    } else {
      item->cdsData = cds->dwData;
      if (cds->lpData && cds->cbData)
        item->data.assign((const char*)cds->lpData, (const char*)cds->lpData + cds->cbData);
    }
  }
  {
    std::lock_guard<std::mutex> lk(target->m);
    if (!target->alive) {
      SetErr(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    target->sent.push_back(item);
  }
  target->Wake();
  // The answer comes first: what the receiver sends after answering belongs to our later
  // message calls, not to this one. So the answer is looked at again before each message
  // sent to us meanwhile.
  const uint64_t begin = NowMs();
  for (;;) {
    uint32_t seen = me->seq.load();
    if (item->done.load()) break;
    if (RunOneSent(me)) continue;
    int left = -1;
    if (timeoutMs >= 0) {
      uint64_t spent = NowMs() - begin;
      if (spent >= (uint64_t)timeoutMs) {
        // Given up on only while it still waits in the queue: once its procedure runs, it
        // may use what lParam points at, so the send waits for it to end.
        std::lock_guard<std::mutex> lk(target->m);
        auto it = std::find(target->sent.begin(), target->sent.end(), item);
        if (it != target->sent.end()) {
          target->sent.erase(it);
          SetErr(ERROR_TIMEOUT);
          return 0;
        }
        timeoutMs = -1;
        continue;
      }
      left = (int)std::max<uint64_t>(1, (uint64_t)timeoutMs - spent);
    }
    WaitQueue(me, seen, -1, 0, left);
  }
  if (item->error) {
    SetErr(item->error);
  } else {
    *delivered = true;
  }
  return item->result;
}

}  // namespace

}  // namespace twu

using namespace twu;

extern "C" {

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  bool delivered;
  return Send(hWnd, Msg, wParam, lParam, -1, &delivered);
}

LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                   UINT uTimeout, PDWORD_PTR lpdwResult) {
  (void)fuFlags;  // a hung receiver is one that does not answer within the time
  bool delivered;
  LRESULT r = Send(hWnd, Msg, wParam, lParam, (int)std::min<UINT>(uTimeout, 0x7FFFFFFF), &delivered);
  if (lpdwResult) *lpdwResult = delivered ? (DWORD_PTR)r : 0;
  return delivered ? 1 : 0;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostThreadMessageA(CurrentTid(), Msg, wParam, lParam);
  // The structure behind lParam belongs to the caller, and nothing would keep it valid once a post
  // has returned.
  if (Msg == WM_COPYDATA) {
    SetErr(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  auto w = FindWindowObj(hWnd);
  if (!w) {
    if (IsOwnHandle(hWnd) || hWnd == HWND_BROADCAST) {
      SetErr(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    return RemotePost(hWnd, Msg, wParam, lParam);
  }
  MSG m{};
  m.hwnd = hWnd;
  m.message = Msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = (DWORD)NowMs();
  PostToQueue(w->queue, m);
  return TRUE;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg == WM_COPYDATA) {
    SetErr(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  // Finds only threads of this process that have a queue, that is, have called MyQueue; other ids
  // are tried through RemotePostThread.
  auto q = FindQueue(idThread);
  if (!q) {
    if (RemotePostThread(idThread, Msg, wParam, lParam)) return TRUE;
    SetErr(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  MSG m{};
  m.message = Msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = (DWORD)NowMs();
  PostToQueue(q, m);
  return TRUE;
}

// Only sets the flag on the calling thread's queue. A second call before the quit is taken
// replaces the exit code.
void WINAPI PostQuitMessage(int nExitCode) {
  auto q = MyQueue();
  {
    std::lock_guard<std::mutex> lk(q->m);
    q->quit = true;
    q->quitCode = nExitCode;
  }
  q->Wake();
}

// True while DeliverSent runs a message on this thread. A direct call by SendMessageA within one
// thread does not count.
BOOL WINAPI InSendMessage(void) { return MyQueue()->inSend > 0; }

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) return -1;
  auto q = MyQueue();
  for (;;) {
    // Read before Retrieve, so anything that arrives after the search makes WaitQueue return at
    // once.
    uint32_t seen = q->seq.load();
    if (Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
      q->lastTime = lpMsg->time;
      return lpMsg->message != WM_QUIT;
    }
    MarkInputIdle();
    WaitQueue(q, seen, -1, 0, NextTimerWait(q));
  }
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) return FALSE;
  if (Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)) {
    MyQueue()->lastTime = lpMsg->time;
    return TRUE;
  }
  MarkInputIdle();
  return FALSE;
}

// Returns when something is there to fetch, without taking it. Sent messages are run here but do
// not end the wait by themselves.
BOOL WINAPI WaitMessage(void) {
  auto q = MyQueue();
  MarkInputIdle();
  for (;;) {
    uint32_t seen = q->seq.load();
    RunSentMessages(q);
    {
      std::lock_guard<std::mutex> lk(q->m);
      if (!q->posted.empty() || q->quit) return TRUE;
    }
    int wait = NextTimerWait(q);
    if (wait == 0) return TRUE;
    WaitQueue(q, seen, -1, 0, wait);
  }
}

// Turns a key press into a WM_CHAR appended to the queue. Letters come out in lower case ('A', 65,
// gives 97), as no shift state is consulted. Keys outside the list give FALSE and post nothing.
BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg || lpMsg->message != WM_KEYDOWN) return FALSE;
  WPARAM vk = lpMsg->wParam;
  char c = 0;
  if (vk >= 'A' && vk <= 'Z')
    c = (char)(vk - 'A' + 'a');
  else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE)
    c = (char)vk;
  else if (vk == VK_RETURN)
    c = '\r';
  else if (vk == VK_BACK)
    c = '\b';
  else if (vk == VK_ESCAPE)
    c = 0x1b;
  else if (vk == VK_TAB)
    c = '\t';
  if (!c) return FALSE;
  return PostMessageA(lpMsg->hwnd, WM_CHAR, (WPARAM)(unsigned char)c, lpMsg->lParam);
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    // Only a callback of one of this thread's timers is called: a WM_TIMER posted by
    // someone else must not name code to run.
    auto q = MyQueue();
    for (auto& t : q->timers)
      if ((LPARAM)t.proc == lpMsg->lParam && t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam) {
        ((TIMERPROC)lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, (DWORD)NowMs());
        return 0;
      }
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  auto w = FindWindowObj(lpMsg->hwnd);
  if (!w || w->tid != CurrentTid()) return 0;
  // A message the program made itself is its own; one it took keeps its poster.
  SetNextMessageSource(SameMessage(*lpMsg, t_lastTaken.msg) ? t_lastTaken.senderPid : 0, false);
  return CallProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

DWORD WINAPI GetMessageTime(void) { return MyQueue()->lastTime; }
DWORD WINAPI GetMessagePos(void) { return 0; }

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  auto q = MyQueue();
  if (hWnd) {
    auto w = FindWindowObj(hWnd);
    if (!w || w->tid != CurrentTid()) {
      SetErr(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // Intervals below 10 ms, 0 included, are raised to 10, so that a timer is not due again the
  // moment it is taken.
  if (uElapse < 10) uElapse = 10;
  if (uElapse > 0x7FFFFFFF) uElapse = 0x7FFFFFFF;
  if (!hWnd) {
    // A thread timer gets a fresh id.
    UINT_PTR id = 1;
    // Starts over after each clash, since the raised id may match a timer already passed. With ids
    // 2 and 1 in the list, the first pass goes from 1 to 2, the second to 3, and the third finds 3
    // free.
    for (bool used = true; used;) {
      used = false;
      for (auto& t : q->timers)
        if (!t.hwnd && t.id == id) {
          used = true;
          ++id;
        }
    }
    nIDEvent = id;
  }
  // Setting an existing window timer again changes it in place and restarts its countdown, so
  // there is one entry per window and id.
  for (auto& t : q->timers)
    if (t.hwnd == hWnd && t.id == nIDEvent) {
      t.elapse = uElapse;
      t.proc = lpTimerFunc;
      t.due = NowMs() + uElapse;
      return hWnd ? 1 : nIDEvent;
    }
  q->timers.push_back(Timer{hWnd, nIDEvent, uElapse, lpTimerFunc, NowMs() + uElapse});
  // Zero means failure to the caller, so a window timer with id 0 reports 1.
  return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
}

// Reaches only timers of the calling thread. As due timers are not stored as messages, a killed
// one leaves nothing behind in posted.
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  auto q = MyQueue();
  for (auto it = q->timers.begin(); it != q->timers.end(); ++it)
    if (it->hwnd == hWnd && it->id == uIDEvent) {
      q->timers.erase(it);
      return TRUE;
    }
  return FALSE;
}

HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId) {
  if (idHook != WH_CBT || !lpfn) {
    SetErr(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Thread 0 means the calling thread here, not all threads.
  if (!dwThreadId) dwThreadId = CurrentTid();
  std::lock_guard<std::mutex> lk(S().m);
  HHOOK h = (HHOOK)(S().nextHook++);
  S().hooks.push_back(Hook{h, idHook, lpfn, dwThreadId});
  return h;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
  std::lock_guard<std::mutex> lk(S().m);
  auto& v = S().hooks;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->handle == hhk) {
      // Erasing keeps the order of the remaining hooks, which is what defines the chain from
      // newest to oldest.
      v.erase(it);
      return TRUE;
    }
  return FALSE;
}

LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
  HOOKPROC next = nullptr;
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto& v = S().hooks;
    // The chain runs newest first: the next one is the closest older hook.
    for (size_t i = v.size(); i-- > 0;) {
      if (v[i].handle != hhk) continue;
      // Hooks of other threads are skipped: with A and C on one thread and B on another, installed
      // in the order A, B, C, the call from C goes to A. The oldest hook, or a handle already
      // removed, yields 0.
      for (size_t j = i; j-- > 0;)
        if (v[j].tid == v[i].tid && v[j].id == v[i].id) {
          next = v[j].proc;
          break;
        }
      break;
    }
  }
  return next ? next(nCode, wParam, lParam) : 0;
}

}  // extern "C"
