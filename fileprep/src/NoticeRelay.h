// Sends the notices of the byte-sum pass from a thread of its own, in order.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CPrepSession;

// The reading goes on while the receiver answers a notice. Only notices whose answer the
// session does not use go through the relay, and it is emptied before the session sends any
// other, so the receiver sees the same notices in the same order. Used only by a thread
// that owns no window: nobody can send such a thread a message while it waits here, so
// waiting here instead of inside each send changes nothing for any other thread.
class CNoticeRelay {
 public:
  explicit CNoticeRelay(CPrepSession* session);
  // Waits until every notice has been answered, then ends the thread.
  ~CNoticeRelay();
  CNoticeRelay(const CNoticeRelay&) = delete;
  CNoticeRelay& operator=(const CNoticeRelay&) = delete;

  // Queues one notice; the text is copied.
  void Send(int code, int16_t percent, int32_t value, const char* text);

  // True when the calling thread may hand its notices to a relay: it owns no window.
  static bool UsableOnThisThread();

 private:
  struct Item {
    int code;
    int16_t percent;
    int32_t value;
    bool hasText;
    std::string text;
  };
  void Run();

  CPrepSession* m_pSession;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Item> m_items;
  bool m_bStop = false;
  std::thread m_thread;
};
