// The engine's notice window: a top-level window on a thread of its own that receives the
// file preparation's notices, answers 0 to the size notices and keeps the result notices.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "PrepNoticeWindow.h"

class EngineLog;

class NoticeReceiver {
 public:
  explicit NoticeReceiver(const EngineLog& log);
  ~NoticeReceiver();
  NoticeReceiver(const NoticeReceiver&) = delete;
  NoticeReceiver& operator=(const NoticeReceiver&) = delete;

  bool ok() const { return m_window.hwnd() != nullptr; }
  const std::string& caption() const { return m_window.caption(); }
  // The value of the next notice `code` to arrive after the latest call, or -1 when none came
  // within timeoutMs or the window `peer` went away meanwhile.
  int WaitFor(int code, DWORD timeoutMs, HWND peer);
  // The text of the latest failure notice: what the preparation refused, "" when none came.
  std::string Failure();

 private:
  LRESULT Take(const PrepNotice& notice);  // on the window's thread

  const EngineLog& m_log;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::pair<int, int>> m_results;  // code, value
  size_t m_taken = 0;
  std::string m_failure;
  PrepNoticeWindow m_window;  // last: made once the rest is ready, gone before it
};
