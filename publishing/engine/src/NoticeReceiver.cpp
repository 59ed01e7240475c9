// The engine's notice window.
#include "NoticeReceiver.h"

#include <unistd.h>

#include <chrono>

#include "BridgeProcess.h"
#include "EngineLog.h"

namespace {
// The process id keeps the captions of two engine processes apart, the serial those of two
// receivers in one: process 4321 starts with "thplov notices 4321.1".
std::string NewCaption() {
  static int serial = 0;
  return "thplov notices " + std::to_string(getpid()) + "." + std::to_string(++serial);
}
}  // namespace

// Notices come from the file preparation in the bridge's process.
NoticeReceiver::NoticeReceiver(const EngineLog& log)
    : m_log(log),
      m_window(
          NewCaption(), [this](const PrepNotice& n) { return Take(n); }, MessageFromBridge) {}

NoticeReceiver::~NoticeReceiver() = default;

int NoticeReceiver::WaitFor(int code, DWORD timeoutMs, HWND peer) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Notices with another code are used up on the way: a NoticeFailed does not end a wait for
    // NoticeComplete, though its text stays for Failure().
    while (m_taken < m_results.size()) {
      auto [c, v] = m_results[m_taken++];
      if (c == code) return v;
    }
    // Tested after the queue, so even a timeout of 0 returns a notice that is already there.
    if (std::chrono::steady_clock::now() >= end) return -1;
    if (peer && !IsWindow(peer)) return -1;
    // Nothing signals m_cv when `peer` goes away, hence the short slices; a timeout can run over
    // by about one slice.
    m_cv.wait_for(lock, std::chrono::milliseconds(200));
  }
}

std::string NoticeReceiver::Failure() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failure;
}

LRESULT NoticeReceiver::Take(const PrepNotice& n) {
  if (n.code == NoticeTotalSize || n.code == NoticeSendSize)
    m_log.Line(std::string(n.code == NoticeTotalSize ? "site: " : "to send: ") + std::to_string(n.percent) +
               " files, " + std::to_string(n.value) + " bytes");
  if (n.code == NoticeComplete || n.code == NoticeCommitDone || n.code == NoticeFailed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int code = n.code, value = n.value;  // the record is packed: no references into it
    m_results.push_back({code, value});
    // Set under the same lock as the push, so whoever sees the result finds its text too.
    if (code == NoticeFailed) m_failure = PrepNoticeText(n);
    m_cv.notify_all();
  }
  return 0;  // go on
}
