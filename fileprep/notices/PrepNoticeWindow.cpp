// The notice window: its thread, its window procedure and the checks on what arrives.
#include "PrepNoticeWindow.h"

#include <chrono>
#include <cstring>

namespace {
constexpr char kClass[] = "PrepNoticeWindow";
// The window being served by this thread: each window has a thread of its own.
thread_local PrepNoticeWindow* t_window = nullptr;
}  // namespace

PrepNoticeWindow::PrepNoticeWindow(std::string caption, Handler handler, std::function<bool()> accept)
    : m_caption(std::move(caption)), m_handler(std::move(handler)), m_accept(std::move(accept)) {
  m_thread = std::thread([this] { Loop(); });
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_started; });
}

PrepNoticeWindow::~PrepNoticeWindow() {
  HWND hwnd;
  {
    // The thread says so once CreateWindowExA has returned, however long that took.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_started; });
    hwnd = m_hwnd;
  }
  if (hwnd) PostMessageA(hwnd, WM_CLOSE, 0, 0);
  if (m_thread.joinable()) m_thread.join();
}

LRESULT CALLBACK PrepNoticeWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  PrepNoticeWindow* self = t_window;
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!self || !cds || cds->dwData != KindPrepNotice || cds->cbData != sizeof(PrepNotice) || !cds->lpData)
      return 0;
    if (self->m_accept && !self->m_accept()) return 0;
    PrepNotice notice;
    memcpy(&notice, cds->lpData, sizeof notice);
    return self->m_handler ? self->m_handler(notice) : 0;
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

void PrepNoticeWindow::Loop() {
  t_window = this;
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);  // fails harmlessly when an earlier window registered it
  HWND hwnd =
      CreateWindowExA(0, kClass, m_caption.c_str(), 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hwnd = hwnd;
    m_started = true;
  }
  m_cv.notify_all();
  if (hwnd) {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  }
  t_window = nullptr;
}

std::string PrepNoticeText(const PrepNotice& notice) {
  return std::string(notice.text, strnlen(notice.text, sizeof notice.text));
}
