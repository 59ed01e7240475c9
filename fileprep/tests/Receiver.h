// A notice receiver for the tests: a notice window that records every PrepNotice and answers
// as the test says.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PrepNoticeWindow.h"
#include "fileprep.h"

struct Notice {
  int code;
  int percent;
  int value;
  std::string text;
};

class Receiver {
 public:
  explicit Receiver(std::string caption)
      : m_window(std::move(caption), [this](const PrepNotice& raw) { return Take(raw); }) {}

  HWND hwnd() const { return m_window.hwnd(); }
  const std::string& caption() const { return m_window.caption(); }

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
  // On the window's thread, for every notice whatever its sender: the tests look at all.
  LRESULT Take(const PrepNotice& raw) {
    Notice n{raw.code, raw.percent, raw.value, PrepNoticeText(raw)};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.push_back(n);
    return m_answer ? m_answer(n) : 0;
  }

  std::mutex m_mutex;
  std::function<LRESULT(const Notice&)> m_answer;
  std::vector<Notice> m_notices;
  PrepNoticeWindow m_window;  // last: made once the rest is ready, gone before it
};
