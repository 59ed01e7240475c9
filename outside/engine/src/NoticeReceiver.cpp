// The engine's notice window.
#include "NoticeReceiver.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "BridgeProcess.h"
#include "EngineLog.h"
#include "fileprep.h"

namespace {
// Runs an unshown window on its own thread, logs the size notices it receives and queues outcome
// notices as code and value pairs, which WaitFor takes in arrival order under the mutex. The
// window procedure is static and finds its object through this pointer, so it serves one receiver
// at a time, set before the thread starts.
NoticeReceiver* g_receiver = nullptr;
constexpr char kClass[] = "ThplovNotices";
}  // namespace

NoticeReceiver::NoticeReceiver(const EngineLog& log) : m_log(log) {
  static int serial = 0;
  m_caption = "thplov notices " + std::to_string(getpid()) + "." + std::to_string(++serial);
  g_receiver = this;
  m_thread = std::thread([this] { Loop(); });
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_started; });
}

NoticeReceiver::~NoticeReceiver() {
  // A window must be destroyed by the thread that created it, so the close is posted there; the
  // join then precedes clearing g_receiver, which Proc reads.
  if (m_hwnd) PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
  if (m_thread.joinable()) m_thread.join();
  g_receiver = nullptr;
}

int NoticeReceiver::WaitFor(int code, DWORD timeoutMs, HWND peer) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Results with another code are consumed too: waiting for NoticeCommitDone drops a
    // NoticeFailed queued before it, though Failure() keeps its text. Queued results are read
    // before the deadline test, so a zero timeout still finds them.
    while (m_taken < m_results.size()) {
      auto [c, v] = m_results[m_taken++];
      if (c == code) return v;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    if (peer && !IsWindow(peer)) return -1;
    // A vanished peer signals nothing, so the wait is cut into 200 ms slices to recheck it.
    m_cv.wait_for(lock, std::chrono::milliseconds(200));
  }
}

std::string NoticeReceiver::Failure() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failure;
}

LRESULT CALLBACK NoticeReceiver::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  NoticeReceiver* self = g_receiver;
  // Notices come from the file preparation in the bridge's process.
  if (msg == WM_COPYDATA && self) {
    if (!MessageFromBridge()) return 0;
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
    if (!cds || cds->dwData != KindPrepNotice || cds->cbData < sizeof(PrepNotice) || !cds->lpData) return 0;
    PrepNotice n;
    memcpy(&n, cds->lpData, sizeof n);
    n.text[sizeof n.text - 1] = 0;
    if (n.code == NoticeTotalSize || n.code == NoticeSendSize)
      self->m_log.Line(std::string(n.code == NoticeTotalSize ? "site: " : "to send: ") +
                       std::to_string(n.percent) + " files, " + std::to_string(n.value) + " bytes");
    if (n.code == NoticeComplete || n.code == NoticeCommitDone || n.code == NoticeFailed) {
      std::lock_guard<std::mutex> lock(self->m_mutex);
      int code = n.code, value = n.value;  // the record is packed: no references into it
      self->m_results.push_back({code, value});
      if (code == NoticeFailed) self->m_failure = n.text;
      self->m_cv.notify_all();
    }
    return 0;  // go on
  }
  if (msg == WM_CLOSE) {
    if (TwGetMessageSenderProcessId() != GetCurrentProcessId()) return 0;  // ours alone
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

void NoticeReceiver::Loop() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  HWND hwnd =
      CreateWindowExA(0, kClass, m_caption.c_str(), 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hwnd = hwnd;
    // Set even when creation failed, so the constructor need not sit out its ten seconds.
    m_started = true;
  }
  m_cv.notify_all();
  if (!hwnd) return;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
}
