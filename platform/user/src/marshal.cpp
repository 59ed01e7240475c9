// Messages across processes: which messages may cross and how their parameters travel
// (MarshalKind), and a send to a window of another process with its data and answer.
#include <cstring>

#include "client.h"

namespace twu {

int MarshalKind(UINT m) {
  if (m >= WM_USER) return kMarshalNone;
  switch (m) {
    case WM_COPYDATA: return kMarshalCopyData;
    case WM_SETTEXT:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_SELECTSTRING:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case EM_REPLACESEL: return kMarshalSetText;
    case WM_GETTEXT: return kMarshalGetText;
    case LB_GETTEXT: return kMarshalListText;
    // Messages whose parameters are numbers or handles.
    case WM_NULL:
    case WM_DESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETREDRAW:
    case WM_GETTEXTLENGTH:
    case WM_PAINT:
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_QUIT:
    case WM_ERASEBKGND:
    case WM_SHOWWINDOW:
    case WM_ACTIVATEAPP:
    case WM_SETCURSOR:
    case WM_MOUSEACTIVATE:
    case WM_NEXTDLGCTL:
    case WM_SETFONT:
    case WM_GETFONT:
    case WM_GETICON:
    case WM_SETICON:
    case WM_NCHITTEST:
    case WM_NCACTIVATE:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_TIMER:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_INITMENU:
    case WM_PARENTNOTIFY:
    case 0x001F /* WM_CANCELMODE */:
    case BM_GETCHECK:
    case BM_SETCHECK:
    case BM_GETSTATE:
    case BM_SETSTATE:
    case BM_SETSTYLE:
    case BM_CLICK:
    case EM_SETSEL:
    case EM_GETMODIFY:
    case EM_SETMODIFY:
    case EM_LIMITTEXT:
    case EM_SETREADONLY:
    case EM_GETLIMITTEXT:
    case STM_SETICON:
    case STM_GETICON:
    case LB_DELETESTRING:
    case LB_RESETCONTENT:
    case LB_SETSEL:
    case LB_SETCURSEL:
    case LB_GETSEL:
    case LB_GETCURSEL:
    case LB_GETTEXTLEN:
    case LB_GETCOUNT:
    case LB_GETTOPINDEX:
    case LB_SETTOPINDEX:
    case LB_GETITEMDATA:
    case LB_SETITEMDATA:
    case LB_SETITEMHEIGHT:
    case LB_GETITEMHEIGHT:
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
    case WM_CLEAR:
    case WM_UNDO: return kMarshalNone;
  }
  if (m >= WM_KEYFIRST && m <= WM_KEYLAST) return kMarshalNone;
  if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) return kMarshalNone;
  if (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) return kMarshalNone;
  return kMarshalRefused;
}

LRESULT RemoteSend(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs, bool* delivered) {
  if (delivered) *delivered = false;
  ReqHeader hdr = MakeHeader(kReqSend, (uintptr_t)h, msg, wParam, lParam);
  // The sender's own bytes stay valid until the answer, so they are sent from where they are.
  const char* payload = nullptr;
  size_t payloadLen = 0;
  int kind = MarshalKind(msg);
  if (kind == kMarshalRefused) {
    SetErr(ERROR_INVALID_PARAMETER);
    return 0;
  }
  hdr.marshal = (uint32_t)kind;
  if (kind == kMarshalCopyData) {
    auto* cds = (const COPYDATASTRUCT*)lParam;
    if (!cds) {
      hdr.cdsNull = 1;
    } else {
      if (cds->cbData > kMaxPayload) {
        SetErr(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      hdr.cdsData = cds->dwData;
      if (cds->lpData && cds->cbData) {
        payload = (const char*)cds->lpData;
        payloadLen = cds->cbData;
      }
    }
  } else if (kind == kMarshalSetText) {
    if (lParam) {
      payload = (const char*)lParam;
      payloadLen = strnlen(payload, kMaxPayload);
    } else {
      hdr.cdsNull = 1;
    }
  } else if (kind == kMarshalGetText) {
    if (!lParam || wParam == 0) return 0;
  } else if (kind == kMarshalListText) {
    if (!lParam) return LB_ERR;
  }
  hdr.payloadLen = (uint32_t)payloadLen;
  Reply r;
  DWORD err = 0;
  // The answer is looked at before the messages sent to us meanwhile: a message the peer
  // sends after answering must not be handled inside this call.
  if (!Transact(h, 0, 0, hdr, payload, true, &r, &err, timeoutMs)) {
    SetErr(err);
    return 0;
  }
  if (r.error) {
    SetErr(r.error);
    return 0;
  }
  if (delivered) *delivered = true;
  LRESULT result = (LRESULT)r.result;
  const std::string& text = r.payload;
  if (kind == kMarshalGetText) {
    size_t n = std::min(text.size(), (size_t)wParam - 1);
    memcpy((char*)lParam, text.data(), n);
    ((char*)lParam)[n] = 0;
    result = (LRESULT)n;
  } else if (kind == kMarshalListText && result >= 0) {
    // As LB_GETTEXT in one process: the buffer holds LB_GETTEXTLEN + 1 characters.
    memcpy((char*)lParam, text.data(), text.size());
    ((char*)lParam)[text.size()] = 0;
    result = (LRESULT)text.size();
  }
  return result;
}

}  // namespace twu
