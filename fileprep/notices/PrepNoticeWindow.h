// PrepNoticeWindow: the window a program names in a FilePrepBlock to receive the file
// preparation's notices, on a thread of its own.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "fileprep.h"

// A top-level window with the given caption, made and served by a thread of its own, so that
// the notices the library sends synchronously from another thread of the program are taken
// while that thread works. Each WM_COPYDATA of kind KindPrepNotice that holds a whole
// PrepNotice goes to the handler, whose value is the answer (non-zero to the size notices:
// stop). Anything else is answered 0. WM_CLOSE counts only from this process.
class PrepNoticeWindow {
 public:
  using Handler = std::function<LRESULT(const PrepNotice&)>;
  // accept, when given, is asked on the window's thread while a notice is being delivered
  // (so it may ask who sent it) and decides whether the notice counts.
  PrepNoticeWindow(std::string caption, Handler handler, std::function<bool()> accept = {});
  // Closes the window and waits for its thread.
  ~PrepNoticeWindow();
  PrepNoticeWindow(const PrepNoticeWindow&) = delete;
  PrepNoticeWindow& operator=(const PrepNoticeWindow&) = delete;

  // nullptr when the window could not be made.
  HWND hwnd() const { return m_hwnd; }
  const std::string& caption() const { return m_caption; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void Loop();

  std::string m_caption;
  Handler m_handler;
  std::function<bool()> m_accept;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  HWND m_hwnd = nullptr;
  bool m_started = false;
  std::thread m_thread;
};

// The text of a notice, which need not end in a NUL: at most its 256 bytes.
std::string PrepNoticeText(const PrepNotice& notice);
