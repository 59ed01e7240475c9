// A stranger's window for the tests: a window of a given class and title on a thread of its
// own that takes its messages until it is stopped, for code that must never talk to it.
#pragma once

#include <windows.h>

#include <future>
#include <thread>

namespace tw_testing {

class DecoyWindow {
 public:
  // Returns once the window is made (or could not be made: then threadId() is 0).
  DecoyWindow(WNDPROC proc, const char* className, const char* title, DWORD style) {
    std::promise<DWORD> ready;
    std::future<DWORD> made = ready.get_future();
    m_thread = std::thread([&ready, proc, className, title, style] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = proc;
      wc.lpszClassName = className;
      RegisterClassA(&wc);
      HWND h = CreateWindowExA(0, className, title, style, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      ready.set_value(h ? GetCurrentThreadId() : 0);  // `ready` and the names are not used after this
      MSG msg;
      while (h && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      if (h) DestroyWindow(h);
    });
    m_threadId = made.get();
  }
  DecoyWindow(const DecoyWindow&) = delete;
  DecoyWindow& operator=(const DecoyWindow&) = delete;
  ~DecoyWindow() { Stop(); }

  DWORD threadId() const { return m_threadId; }

  // Ends the window's loop and its thread; the window is gone when this returns.
  void Stop() {
    if (!m_thread.joinable()) return;
    if (m_threadId) PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
  }

 private:
  std::thread m_thread;
  DWORD m_threadId = 0;
};

}  // namespace tw_testing
