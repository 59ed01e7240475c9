// What each request to the message service does, once it has arrived whole: a sent message
// goes to its window's thread, a posted one to its queue, a window query is answered from
// the window list, and a channel is taken over (channels.cpp).
#include <cstring>

#include "service.h"

namespace twu {

namespace {

// kReqSend: the message waits in its window's queue; that window's thread answers.
bool DispatchSend(const std::shared_ptr<Conn>& conn, HWND hwnd) {
  Conn& c = *conn;
  const ReqHeader& h = c.h;
  // Addresses of another process are never handed to a window procedure.
  if ((int)h.marshal != MarshalKind(h.msg)) return Answer(c, 0, ERROR_INVALID_PARAMETER, {});
  std::shared_ptr<Queue> q;
  {
    auto w = FindWindowObj(hwnd);
    if (w && !w->destroying) q = w->queue;
  }
  if (!q) return Answer(c, 0, ERROR_INVALID_WINDOW_HANDLE, {});
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->msg = h.msg;
  item->wParam = (WPARAM)h.wParam;
  item->lParam = (LPARAM)h.lParam;
  item->marshal = (int)h.marshal;
  item->cdsData = (ULONG_PTR)h.cdsData;
  item->cdsNull = h.cdsNull != 0;
  item->data = std::move(c.payload);
  item->senderPid = c.peerPid;
  item->remote = conn;
  ResetRequest(c);
  {
    std::lock_guard<std::mutex> lk(q->m);
    if (!q->alive) {
      item->remote = nullptr;
      return Answer(c, 0, ERROR_INVALID_WINDOW_HANDLE, {});
    }
    c.st = Conn::kBusy;  // the window's thread answers
    q->sent.push_back(item);
  }
  q->Wake();
  return false;
}

// kReqPost and kReqPostThread: the answer says whether the message was queued.
bool DispatchPost(Conn& c, HWND hwnd) {
  const ReqHeader& h = c.h;
  std::shared_ptr<Queue> q;
  MSG m{};
  m.message = h.msg;
  m.wParam = (WPARAM)h.wParam;
  m.lParam = (LPARAM)h.lParam;
  m.time = (DWORD)NowMs();
  if (MarshalKind(h.msg) == kMarshalNone) {
    if (h.type == kReqPost) {
      m.hwnd = hwnd;
      auto w = FindWindowObj(hwnd);
      if (w && !w->destroying) q = w->queue;
    } else {
      q = FindQueue((DWORD)h.hwnd);
    }
  }
  ResetRequest(c);
  // Answer first: the message may end this process (WM_QUIT) before an answer after
  // the post could be written.
  bool on = Answer(c, q ? 1 : 0, 0, {});
  if (q) PostToQueue(q, m, c.peerPid);
  return on;
}

// kReqQuery: the window's thread, process, styles, parent, id, class and text.
bool DispatchQuery(Conn& c, HWND hwnd) {
  std::string out;
  int64_t exists = 0;
  {
    std::lock_guard<std::mutex> lk(S().m);
    auto it = S().windows.find(hwnd);
    if (it != S().windows.end() && !it->second->destroying) {
      auto& w = *it->second;
      exists = 1;
      QueryInfo qi{w.tid,
                   CurrentPid(),
                   w.style,
                   w.exStyle,
                   (uint64_t)(uintptr_t)w.parent,
                   (int64_t)w.id,
                   (uint32_t)w.cls->name.size()};
      out.assign((const char*)&qi, sizeof qi);
      out += w.cls->name;
      out += w.text;
    }
  }
  ResetRequest(c);
  return Answer(c, exists, 0, out);
}

}  // namespace

bool Dispatch(const std::shared_ptr<Conn>& conn) {
  Conn& c = *conn;
  HWND hwnd = (HWND)(uintptr_t)c.h.hwnd;
  switch (c.h.type) {
    case kReqSend: return DispatchSend(conn, hwnd);
    case kReqPost:
    case kReqPostThread: return DispatchPost(c, hwnd);
    case kReqChannel: return AcceptChannel(conn);
    case kReqQuery: return DispatchQuery(c, hwnd);
  }
  CloseConn(c);
  return false;
}

}  // namespace twu
