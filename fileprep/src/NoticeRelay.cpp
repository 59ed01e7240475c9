// The relay thread of the byte-sum pass's notices.
#include "NoticeRelay.h"

#include "PrepSession.h"

namespace {

// Being called at all proves the thread has a window, so FALSE ends the enumeration at the first
// one.
BOOL CALLBACK FoundOne(HWND, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

}  // namespace

CNoticeRelay::CNoticeRelay(CPrepSession* session) : m_pSession(session) {
  // Started in the body, when the other members Run uses are already initialised.
  m_thread = std::thread([this] { Run(); });
}

CNoticeRelay::~CNoticeRelay() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock, so Run cannot miss it between testing its condition and going to sleep.
    m_bStop = true;
  }
  m_cv.notify_all();
  // Waits until the queued notices are delivered, since Run returns only on an empty queue.
  m_thread.join();
}

void CNoticeRelay::Send(int code, int16_t percent, int32_t value, const char* text) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The text is copied because delivery happens later; hasText keeps null distinct from an empty
    // string.
    m_items.push_back(Item{code, percent, value, text != nullptr, text ? std::string(text) : std::string()});
  }
  m_cv.notify_one();
}

bool CNoticeRelay::UsableOnThisThread() {
  bool found = false;
  EnumThreadWindows(GetCurrentThreadId(), FoundOne, reinterpret_cast<LPARAM>(&found));
  return !found;
}

void CNoticeRelay::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return !m_items.empty() || m_bStop; });
    if (m_items.empty()) return;  // stopped, and everything was sent
    Item item = std::move(m_items.front());
    m_items.pop_front();
    // Released during Notify, so Send never waits for a delivery.
    lock.unlock();
    m_pSession->Notify(item.code, item.percent, item.value, item.hasText ? item.text.c_str() : nullptr);
    lock.lock();
  }
}
