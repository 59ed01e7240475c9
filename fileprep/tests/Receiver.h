// A notice receiver for the tests: a top-level window with its own caption on its own
// thread, recording every PrepNotice and answering as the test says.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fileprep.h"

struct Notice {
  int code;
  int percent;
  int value;
  std::string text;
};

class Receiver {
 public:
  explicit Receiver(std::string caption) : m_caption(std::move(caption)) {
    m_thread = std::thread([this] { Loop(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_hwnd != nullptr || m_failed; });
  }
  ~Receiver() {
    if (m_hwnd) PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
    std::unique_lock<std::mutex> lock(m_mutex);
    bool done = m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_done; });
    lock.unlock();
    if (done)
      m_thread.join();
    else
      m_thread.detach();  // the test has failed by its time-out already
  }

  HWND hwnd() const { return m_hwnd; }
  const std::string& caption() const { return m_caption; }

  // The answer to each notice; 0 unless set.
  void SetAnswer(std::function<LRESULT(const Notice&)> answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(answer);
  }
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.clear();
  }
  // The codes in order, with the percent of code 4 shown as 4/100 for the end of the pass;
  // runs of 2 and 3 become one "z", runs of ticks and files one "4".
  std::string Sequence() {
    std::vector<std::string> items;
    for (const Notice& n : Notices()) {
      std::string item = n.code == 2 || n.code == 3 ? "z"
                         : n.code == 4              ? (n.percent == 100 ? "4/100" : "4")
                                                    : std::to_string(n.code);
      if ((item == "z" || item == "4") && !items.empty() && items.back() == item) continue;
      items.push_back(item);
    }
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out;
  }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Receiver* self = s_current;
    if (msg == WM_COPYDATA && self) {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
      if (cds && cds->dwData == KindPrepNotice && cds->cbData == sizeof(PrepNotice)) {
        PrepNotice raw;
        memcpy(&raw, cds->lpData, sizeof raw);
        Notice n{raw.code, raw.percent, raw.value, std::string(raw.text, strnlen(raw.text, sizeof raw.text))};
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_notices.push_back(n);
        return self->m_answer ? self->m_answer(n) : 0;
      }
      return 0;
    }
    if (msg == WM_CLOSE) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }

  void Loop() {
    s_current = this;
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.lpszClassName = "fileprepTestReceiver";
    wc.hInstance = GetModuleHandleA(nullptr);
    RegisterClassA(&wc);  // fails harmlessly when a former receiver registered it
    HWND hwnd = CreateWindowExA(0, "fileprepTestReceiver", m_caption.c_str(), 0, 0, 0, 10, 10, nullptr,
                                nullptr, wc.hInstance, nullptr);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_hwnd = hwnd;
      m_failed = hwnd == nullptr;
    }
    m_cv.notify_all();
    if (hwnd) {
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_cv.notify_all();
  }

  static inline thread_local Receiver* s_current = nullptr;
  std::string m_caption;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  HWND m_hwnd = nullptr;
  bool m_failed = false;
  bool m_done = false;
  std::function<LRESULT(const Notice&)> m_answer;
  std::vector<Notice> m_notices;
};
