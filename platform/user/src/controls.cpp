// The predefined controls: push buttons (and check boxes), edits, statics (text and icon)
// and list boxes. Their state lives in the window's ControlData, touched only on the
// window's own thread.
#include "user_internal.h"

#include <algorithm>
#include <cstring>

namespace twu {

namespace {

DWORD StyleOf(HWND h) { return (DWORD)GetWindowLongPtrA(h, GWL_STYLE); }

// Sends the parent WM_COMMAND with the control id in the low word, the code in the high word and
// the control's handle in lParam. SendMessageA waits, so the parent's handler has finished before
// the caller goes on and may have sent this control further messages meanwhile. Callers therefore
// store their new state first. A window without a parent tells nobody.
void Notify(HWND h, int code) {
  HWND parent = GetParent(h);
  if (parent) SendMessageA(parent, WM_COMMAND, MAKEWPARAM((WORD)GetDlgCtrlID(h), (WORD)code), (LPARAM)h);
}

// Returns a copy made under the state lock, so callers can work on it and send notifications
// without holding the lock. A window that is gone reads as empty text.
std::string TextOf(HWND h) {
  auto w = FindWindowObj(h);
  if (!w) return {};
  std::lock_guard<std::mutex> lk(S().m);
  return w->text;
}

// Stores the text without sending WM_SETTEXT, whose handling in EditProc would put the caret back
// to 0 and clear the modified flag.
void SetTextRaw(HWND h, const std::string& s) {
  auto w = FindWindowObj(h);
  if (!w) return;
  std::lock_guard<std::mutex> lk(S().m);
  w->text = s;
}

// Folds ASCII letters and nothing else; other bytes compare by their unsigned value. When one
// string is the start of the other, the shorter sorts first: "ab" comes before "ABC", while "ab"
// and "AB" are equal.
int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x - y;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The length test comes first, so a string shorter than the prefix never matches. An empty prefix
// matches every string.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = strlen(prefix);
  return s.size() >= n && CompareNoCase(s.substr(0, n), prefix) == 0;
}

}  // namespace

// ---- buttons ------------------------------------------------------------------------------

LRESULT CALLBACK ButtonProc(HWND h, UINT m, WPARAM wParam, LPARAM lParam) {
  auto win = FindWindowObj(h);  // keeps the control alive while it runs
  ControlData* c = win ? win->ctl.get() : nullptr;
  if (!c) return DefWindowProcA(h, m, wParam, lParam);
  DWORD type = StyleOf(h) & BS_TYPEMASK;
  // Shared by BM_CLICK, the mouse and the space key. The auto types change their check mark before
  // the parent is told, so a BM_GETCHECK from its BN_CLICKED handler reads the new state. The
  // other types leave the mark to the parent.
  auto click = [&] {
    if (!IsWindowEnabled(h)) return;
    if (type == BS_AUTOCHECKBOX)
      c->check = c->check ? BST_UNCHECKED : BST_CHECKED;
    else if (type == BS_AUTO3STATE)
      c->check = (c->check + 1) % 3;
    else if (type == BS_AUTORADIOBUTTON)
      c->check = BST_CHECKED;
    Notify(h, BN_CLICKED);
  };
  switch (m) {
    case WM_GETDLGCODE:
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    case BM_CLICK: click(); return 0;
    case WM_LBUTTONDOWN:
      if (IsWindowEnabled(h)) {
        c->pushed = true;
        SetFocus(h);
      }
      return 0;
    // The release counts as a click if the button is still marked as pushed. The mark is cleared
    // before click() because that runs the parent's handler, which could otherwise still read
    // BST_PUSHED.
    case WM_LBUTTONUP:
      if (c->pushed) {
        c->pushed = false;
        click();
      }
      return 0;
    case WM_CHAR:
      if (wParam == ' ') click();
      return 0;
    case BM_GETCHECK: return c->check;
    case BM_SETCHECK: c->check = (int)wParam; return 0;
    // The check value sits in the low bits and the flags are added above it: a checked button with
    // the focus gives BST_CHECKED | BST_FOCUS, 1 | 8 = 9.
    case BM_GETSTATE: return c->check | (c->pushed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
    case BM_SETSTATE: c->pushed = wParam != 0; return 0;
    case BM_SETSTYLE: {
      DWORD s = StyleOf(h);
      // The button type lives in the low 16 bits, the general window styles above them. Just the
      // low half is replaced: 0x50010000 with wParam 1 becomes 0x50010001. The next message reads
      // the style anew and so sees the new type.
      SetWindowLongPtrA(h, GWL_STYLE, (LONG_PTR)((s & ~0xFFFFu) | (DWORD)(wParam & 0xFFFF)));
      return 0;
    }
  }
  return DefWindowProcA(h, m, wParam, lParam);
}

// ---- edits --------------------------------------------------------------------------------

LRESULT CALLBACK EditProc(HWND h, UINT m, WPARAM wParam, LPARAM lParam) {
  auto win = FindWindowObj(h);  // keeps the control alive while it runs
  ControlData* c = win ? win->ctl.get() : nullptr;
  if (!c) return DefWindowProcA(h, m, wParam, lParam);
  DWORD style = StyleOf(h);
  // Every edit of the text by typing, deleting or EM_REPLACESEL passes through here: the selection
  // is replaced by ins, and an empty ins deletes it. The two ends are put in order and clamped to
  // the present length, as the text may have become shorter since they were stored.
  auto replaceSel = [&](const std::string& ins, bool limit) {
    std::string t = TextOf(h);
    DWORD a = std::min<DWORD>(std::min(c->selStart, c->selEnd), (DWORD)t.size());
    DWORD b = std::min<DWORD>(std::max(c->selStart, c->selEnd), (DWORD)t.size());
    std::string s = ins;
    if (limit) {
      // Room is the limit less what stays once the selection is removed. With limit 10, 9 bytes of
      // text and 2 selected, 7 stay and 3 more fit, so an insert of 5 is cut to 3 and EN_MAXTEXT
      // is sent. The comparison comes first because the unsigned subtraction would wrap when the
      // text is already over the limit.
      size_t room = c->limit > t.size() - (b - a) ? c->limit - (t.size() - (b - a)) : 0;
      if (s.size() > room) {
        s.resize(room);
        Notify(h, EN_MAXTEXT);
        // When nothing of a non-empty insert fits, the text and the selection stay as they were.
        // An insert that was empty from the start goes on, since it is a deletion.
        if (s.empty() && !ins.empty()) return;
      }
    }
    t.replace(a, b - a, s);
    SetTextRaw(h, t);
    c->selStart = c->selEnd = a + (DWORD)s.size();
    c->modified = true;
    // Both notices go out after the text, caret and modified flag are stored, so a parent that
    // queries the edit from its handler gets the new values.
    Notify(h, EN_UPDATE);
    Notify(h, EN_CHANGE);
  };
  switch (m) {
    case WM_GETDLGCODE: {
      LRESULT r = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // The same two styles decide in WM_CHAR whether Enter inserts a line break. Keep both tests
      // alike, or the edit would ask for a key it then drops.
      if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) r |= DLGC_WANTALLKEYS;
      return r;
    }
    case WM_SETTEXT: {
      // The default handler runs first; the caret and the modified flag are then reset, so text
      // set by the program does not count as a change by the user. A multi-line edit does not send
      // EN_CHANGE for it.
      LRESULT r = DefWindowProcA(h, m, wParam, lParam);
      c->selStart = c->selEnd = 0;
      c->modified = false;
      if (!(style & ES_MULTILINE)) Notify(h, EN_CHANGE);
      return r;
    }
    case WM_CHAR: {
      if (style & ES_READONLY) return 0;
      char ch = (char)wParam;
      if (ch == '\b') {
        // Without a selection, Backspace first selects the byte before the caret and then deletes
        // it like any selection: caret 3 becomes the range 2 to 3. At position 0 there is nothing
        // to delete and no notice is sent.
        if (c->selStart == c->selEnd) {
          if (c->selStart == 0) return 0;
          c->selStart -= 1;
        }
        replaceSel("", false);
        return 0;
      }
      if (ch == '\r') {
        if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) replaceSel("\r\n", true);
        return 0;
      }
      // Drops the remaining control characters. The cast matters where char is signed: bytes from
      // 0x80 up would be negative and be dropped as well.
      if ((unsigned char)ch < 0x20) return 0;
      if ((style & ES_NUMBER) && !(ch >= '0' && ch <= '9')) return 0;
      if ((style & ES_UPPERCASE) && ch >= 'a' && ch <= 'z') ch = (char)(ch - 32);
      if ((style & ES_LOWERCASE) && ch >= 'A' && ch <= 'Z') ch = (char)(ch + 32);
      replaceSel(std::string(1, ch), true);
      return 0;
    }
    case WM_KEYDOWN: {
      DWORD len = (DWORD)TextOf(h).size();
      // Delete works like Backspace in the other direction, taking in the byte after the caret
      // when nothing is selected. In a read-only edit it matches no branch, while the caret keys
      // go on working.
      if (wParam == VK_DELETE && !(style & ES_READONLY)) {
        if (c->selStart == c->selEnd && c->selEnd < len) c->selEnd += 1;
        replaceSel("", false);
      } else if (wParam == VK_HOME)
        c->selStart = c->selEnd = 0;
      else if (wParam == VK_END)
        c->selStart = c->selEnd = len;
      else if (wParam == VK_LEFT && c->selEnd > 0)
        c->selStart = c->selEnd = c->selEnd - 1;
      else if (wParam == VK_RIGHT && c->selEnd < len)
        c->selStart = c->selEnd = c->selEnd + 1;
      return 0;
    }
    case EM_SETSEL: {
      DWORD len = (DWORD)TextOf(h).size();
      // Going through INT_PTR to int keeps the sign, because negative values have a meaning here.
      // A negative start drops the selection and leaves the caret at its end; a negative end means
      // the end of the text, so 0 and -1 select everything.
      int a = (int)(INT_PTR)wParam, b = (int)(INT_PTR)lParam;
      if (a < 0) {
        c->selStart = c->selEnd = std::min(c->selEnd, len);
        return 0;
      }
      c->selStart = std::min<DWORD>((DWORD)a, len);
      c->selEnd = b < 0 ? len : std::min<DWORD>((DWORD)b, len);
      // Keeps the start at or before the end, as Backspace relies on when it moves the start back:
      // 5 and 2 are stored as 2 and 5.
      if (c->selStart > c->selEnd) std::swap(c->selStart, c->selEnd);
      return 0;
    }
    case EM_GETSEL:
      if (wParam) *(DWORD*)wParam = c->selStart;
      if (lParam) *(DWORD*)lParam = c->selEnd;
      // The result has 16 bits for each end, so positions above 65535 are reported as 65535. The
      // optional pointers receive the full values.
      return MAKELONG(std::min<DWORD>(c->selStart, 0xFFFF), std::min<DWORD>(c->selEnd, 0xFFFF));
    // A null string deletes the selection. ES_READONLY is not tested here: it stops the user's
    // keys, not the program.
    case EM_REPLACESEL: replaceSel(lParam ? (const char*)lParam : "", true); return 0;
    // Zero asks for the largest limit. The new limit is applied by replaceSel to later input; text
    // already longer is not cut.
    case EM_LIMITTEXT: c->limit = wParam ? (DWORD)std::min<WPARAM>(wParam, 0x7FFFFFFE) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return c->limit;
    case EM_GETMODIFY: return c->modified;
    case EM_SETMODIFY: c->modified = wParam != 0; return 0;
    case EM_SETREADONLY:
      SetWindowLongPtrA(h, GWL_STYLE, (LONG_PTR)(wParam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
      return TRUE;
    case WM_SETFOCUS: Notify(h, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: Notify(h, EN_KILLFOCUS); return 0;
    case WM_LBUTTONDOWN: SetFocus(h); return 0;
  }
  return DefWindowProcA(h, m, wParam, lParam);
}

// ---- statics -------------------------------------------------------------------------------

LRESULT CALLBACK StaticProc(HWND h, UINT m, WPARAM wParam, LPARAM lParam) {
  auto win = FindWindowObj(h);  // keeps the control alive while it runs
  ControlData* c = win ? win->ctl.get() : nullptr;
  if (!c) return DefWindowProcA(h, m, wParam, lParam);
  switch (m) {
    case WM_NCCREATE: {
      auto* cs = (const CREATESTRUCTA*)lParam;
      if (cs && (cs->style & SS_TYPEMASK) == SS_ICON) {
        // The text names the icon resource.
        if (cs->lpszName && (IS_INTRESOURCE(cs->lpszName) || *cs->lpszName))
          c->icon = LoadIconA(cs->hInstance, cs->lpszName);
        // Returns without the default handler, because the name may be an integer resource id and
        // not a pointer to text. For the same reason IS_INTRESOURCE is tested above before the
        // name is dereferenced.
        return TRUE;
      }
      return DefWindowProcA(h, m, wParam, lParam);
    }
    case WM_GETDLGCODE: return DLGC_STATIC;
    case STM_SETICON: {
      // The previous icon is handed back to the sender; neither it nor the new one is destroyed
      // here.
      HICON old = c->icon;
      c->icon = (HICON)wParam;
      return (LRESULT)old;
    }
    case STM_GETICON: return (LRESULT)c->icon;
    case WM_LBUTTONDOWN:
      if (StyleOf(h) & SS_NOTIFY) Notify(h, 0);
      return 0;
  }
  return DefWindowProcA(h, m, wParam, lParam);
}

// ---- list boxes ----------------------------------------------------------------------------

namespace {

// One list box as its procedure sees it for one message.
struct ListBox {
  HWND h;
  ControlData* c;
  DWORD style;
  // Taken when the message arrived and not updated by inserting or deleting. Code that runs after
  // such a change, or after a notification, must look at c->items.size() instead.
  int count;

  // Compares as signed, so an index of -1 passed in a WPARAM is refused and not taken for a huge
  // number.
  bool Valid(WPARAM i) const { return (INT_PTR)i >= 0 && (INT_PTR)i < count; }
  void NotifyIf(int code) const {
    if (style & LBS_NOTIFY) Notify(h, code);
  }

  // A selection made by the user (mouse or key) scrolls it into view and tells the parent.
  void UserSelect(int idx) {
    // Tests the live list and not count: LbButtonDown sets the focus first, and the parent may
    // change the items while handling LBN_SETFOCUS. This also drops clicks below the last item.
    if (idx < 0 || idx >= (int)c->items.size()) return;
    c->cursel = idx;
    if (idx < c->top) c->top = idx;
    NotifyIf(LBN_SELCHANGE);
  }

  // Searches from the item after start, wrapping round; a start out of range searches all.
  LRESULT Find(WPARAM start, const char* s, bool exact) const {
    if (!s || count == 0) return LB_ERR;
    // With 3 items and start 1, first is 2 and the order is 2, 0, 1, so the start item itself
    // comes last. A start on the last item gives first = count, which the modulo below turns into
    // 0.
    int first = (INT_PTR)start < 0 || (INT_PTR)start >= count ? 0 : (int)start + 1;
    for (int k = 0; k < count; ++k) {
      int i = (first + k) % count;
      const std::string& t = c->items[(size_t)i].first;
      if (exact ? CompareNoCase(t, s) == 0 : StartsWithNoCase(t, s)) return i;
    }
    return LB_ERR;
  }

  // The item under client y, or -1 above the first.
  int ItemAt(int y) const { return c->top + (y < 0 ? -1 : y / std::max(c->itemHeight, 1)); }
};

// LB_ADDSTRING (sorted into place under LBS_SORT, else at the end) and LB_INSERTSTRING.
LRESULT LbInsertString(ListBox& lb, UINT m, WPARAM wParam, LPARAM lParam) {
  ControlData* c = lb.c;
  std::string s = lParam ? (const char*)lParam : "";
  size_t pos;
  if (m == LB_ADDSTRING) {
    if (lb.style & LBS_SORT) {
      // upper_bound puts an equal string after those already there: adding "b" to "a", "B", "c"
      // gives position 2. The binary search needs the items in CompareNoCase order, which
      // LB_INSERTSTRING does not keep up by itself.
      pos = (size_t)(std::upper_bound(
                         c->items.begin(), c->items.end(), s,
                         [](const std::string& a, const auto& b) { return CompareNoCase(a, b.first) < 0; }) -
                     c->items.begin());
    } else {
      pos = c->items.size();
    }
  } else {
    // -1 appends. A position equal to the count is also valid and does the same; anything beyond
    // is refused.
    if ((INT_PTR)wParam == -1)
      pos = c->items.size();
    else if ((INT_PTR)wParam < 0 || (INT_PTR)wParam > lb.count)
      return LB_ERR;
    else
      pos = (size_t)wParam;
  }
  // The cap keeps every index within int, the type in which the selection and the count are held.
  if (c->items.size() >= 0x7FFFFFF) return LB_ERRSPACE;
  c->items.insert(c->items.begin() + (ptrdiff_t)pos, {s, 0});
  // The selection stays on the same item: with item 2 selected, an insert at 1 makes it 3. The
  // cast keeps the comparison signed; unsigned, the -1 for "no selection" would count as large and
  // be raised to 0.
  if (c->cursel >= (int)pos) ++c->cursel;
  return (LRESULT)pos;
}

LRESULT LbDeleteString(ListBox& lb, WPARAM wParam) {
  ControlData* c = lb.c;
  if (!lb.Valid(wParam)) return LB_ERR;
  c->items.erase(c->items.begin() + (ptrdiff_t)wParam);
  // Deleting the selected item clears the selection, and deleting one before it moves it down:
  // with 3 selected, deleting 1 gives 2. The parent is not notified.
  if (c->cursel == (int)wParam)
    c->cursel = -1;
  else if (c->cursel > (int)wParam)
    --c->cursel;
  return (LRESULT)c->items.size();
}

LRESULT LbResetContent(ListBox& lb) {
  lb.c->items.clear();
  lb.c->cursel = -1;
  lb.c->top = 0;
  return 0;
}

LRESULT LbSetCurSel(ListBox& lb, WPARAM wParam) {
  // Clearing the selection returns LB_ERR although it succeeds. An invalid index returns the same
  // value but leaves the selection alone.
  if ((INT_PTR)wParam == -1) {
    lb.c->cursel = -1;
    return LB_ERR;
  }
  if (!lb.Valid(wParam)) return LB_ERR;
  lb.c->cursel = (int)wParam;
  return lb.c->cursel;
}

// LB_SETSEL on a single-selection box: lParam -1 means every item.
LRESULT LbSetSel(ListBox& lb, WPARAM wParam, LPARAM lParam) {
  ControlData* c = lb.c;
  if ((INT_PTR)lParam == -1) {
    // One item at most can be selected, so selecting "every item" picks the first, or none in an
    // empty list.
    c->cursel = wParam ? (lb.count ? 0 : -1) : -1;
    return 0;
  }
  if (!lb.Valid((WPARAM)lParam)) return LB_ERR;
  // Deselecting has an effect just on the selected item. With 2 selected, clearing 2 gives -1,
  // while clearing 1 leaves 2.
  c->cursel = wParam ? (int)lParam : (c->cursel == (int)lParam ? -1 : c->cursel);
  return 0;
}

LRESULT LbGetText(ListBox& lb, WPARAM wParam, LPARAM lParam) {
  // The caller's buffer must hold LB_GETTEXTLEN + 1 characters.
  if (!lb.Valid(wParam) || !lParam) return LB_ERR;
  const std::string& s = lb.c->items[wParam].first;
  // Copies the terminating zero too, which the returned length leaves out.
  memcpy((char*)lParam, s.c_str(), s.size() + 1);
  return (LRESULT)s.size();
}

LRESULT LbSetItemData(ListBox& lb, WPARAM wParam, LPARAM lParam) {
  if (!lb.Valid(wParam)) return LB_ERR;
  lb.c->items[wParam].second = lParam;
  return 0;
}

// Matches by prefix, not by the whole string. When nothing matches, the old selection stays, and
// the parent is not told in either case.
LRESULT LbSelectString(ListBox& lb, WPARAM wParam, LPARAM lParam) {
  LRESULT i = lb.Find(wParam, (const char*)lParam, false);
  if (i != LB_ERR) lb.c->cursel = (int)i;
  return i;
}

LRESULT LbSetTopIndex(ListBox& lb, WPARAM wParam) {
  // An empty list has no valid index, yet 0 is accepted for it, the same value LbResetContent
  // sets.
  if (!lb.Valid(wParam) && !(wParam == 0 && lb.count == 0)) return LB_ERR;
  lb.c->top = (int)wParam;
  return 0;
}

LRESULT LbSetItemHeight(ListBox& lb, LPARAM lParam) {
  if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return LB_ERR;
  lb.c->itemHeight = LOWORD(lParam);
  return 0;
}

// A click at client y picks the item under it.
LRESULT LbButtonDown(ListBox& lb, LPARAM lParam) {
  SetFocus(lb.h);
  // The SHORT cast keeps the sign of the coordinate: 0xFFFF is -1, above the client area. Such a
  // click must stop here, because ItemAt would give top - 1, a real item once the list is
  // scrolled.
  int y = (SHORT)HIWORD(lParam);
  if (y < 0) return 0;
  // With top 3 and items 16 high, y = 40 gives 3 + 40 / 16 = 5.
  lb.UserSelect(lb.ItemAt(y));
  return 0;
}

LRESULT LbDoubleClick(ListBox& lb, LPARAM lParam) {
  int idx = lb.ItemAt((SHORT)HIWORD(lParam));
  if (idx >= 0 && idx < lb.count) {
    // Stored before the notice, so the parent can ask for the selection while handling LBN_DBLCLK.
    // No LBN_SELCHANGE is sent from here.
    lb.c->cursel = idx;
    lb.NotifyIf(LBN_DBLCLK);
  }
  return 0;
}

// The arrow, Home and End keys move the selection.
LRESULT LbKeyDown(ListBox& lb, WPARAM wParam) {
  // With no selection idx is -1, and both Down and Up lead to item 0. At either end the index
  // stays put, and the comparison below then keeps LBN_SELCHANGE from being sent.
  int idx = lb.c->cursel;
  if (lb.count == 0) return 0;
  switch (wParam) {
    case VK_DOWN: idx = std::min(idx + 1, lb.count - 1); break;
    case VK_UP: idx = idx < 0 ? 0 : std::max(idx - 1, 0); break;
    case VK_HOME: idx = 0; break;
    case VK_END: idx = lb.count - 1; break;
    default: return 0;
  }
  if (idx != lb.c->cursel) lb.UserSelect(idx);
  return 0;
}

// A typed character selects the next item that starts with it.
LRESULT LbChar(ListBox& lb, WPARAM wParam) {
  char s[2] = {(char)wParam, 0};
  // The search begins after the selection, so repeating a letter steps through its matches: in
  // "Ann", "Bob", "Al" with 0 selected, "a" picks 2 and a second "a" wraps to 0. With no selection
  // the -1 makes Find start at item 0.
  LRESULT i = lb.Find((WPARAM)lb.c->cursel, s, false);
  if (i != LB_ERR && (int)i != lb.c->cursel) lb.UserSelect((int)i);
  return 0;
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND h, UINT m, WPARAM wParam, LPARAM lParam) {
  auto win = FindWindowObj(h);  // keeps the control alive while it runs
  ControlData* c = win ? win->ctl.get() : nullptr;
  if (!c) return DefWindowProcA(h, m, wParam, lParam);
  // Built anew for each message, so a nested message sent from a parent's handler works on its own
  // count and style.
  ListBox lb{h, c, StyleOf(h), (int)c->items.size()};
  switch (m) {
    case WM_NCCREATE:
      // Items are as high as the dialog font's line.
      if (auto pw = FindWindowObj(GetParent(h)); pw && pw->isDialog) c->itemHeight = pw->baseY;
      return DefWindowProcA(h, m, wParam, lParam);
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: return LbInsertString(lb, m, wParam, lParam);
    case LB_DELETESTRING: return LbDeleteString(lb, wParam);
    case LB_RESETCONTENT: return LbResetContent(lb);
    case LB_GETCOUNT: return lb.count;
    case LB_GETCURSEL: return c->cursel >= 0 ? c->cursel : LB_ERR;
    case LB_SETCURSEL: return LbSetCurSel(lb, wParam);
    case LB_GETSEL: return lb.Valid(wParam) ? (c->cursel == (int)wParam) : LB_ERR;
    case LB_SETSEL: return LbSetSel(lb, wParam, lParam);
    case LB_GETTEXT: return LbGetText(lb, wParam, lParam);
    case LB_GETTEXTLEN: return lb.Valid(wParam) ? (LRESULT)c->items[wParam].first.size() : LB_ERR;
    // Item data of -1 cannot be told from LB_ERR by the result alone.
    case LB_GETITEMDATA: return lb.Valid(wParam) ? c->items[wParam].second : LB_ERR;
    case LB_SETITEMDATA: return LbSetItemData(lb, wParam, lParam);
    case LB_FINDSTRING: return lb.Find(wParam, (const char*)lParam, false);
    case LB_FINDSTRINGEXACT: return lb.Find(wParam, (const char*)lParam, true);
    case LB_SELECTSTRING: return LbSelectString(lb, wParam, lParam);
    case LB_GETTOPINDEX: return c->top;
    case LB_SETTOPINDEX: return LbSetTopIndex(lb, wParam);
    case LB_GETITEMHEIGHT: return c->itemHeight;
    case LB_SETITEMHEIGHT: return LbSetItemHeight(lb, lParam);
    case WM_LBUTTONDOWN: return LbButtonDown(lb, lParam);
    case WM_LBUTTONDBLCLK: return LbDoubleClick(lb, lParam);
    case WM_KEYDOWN: return LbKeyDown(lb, wParam);
    case WM_CHAR: return LbChar(lb, wParam);
    case WM_SETFOCUS: lb.NotifyIf(LBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: lb.NotifyIf(LBN_KILLFOCUS); return 0;
  }
  return DefWindowProcA(h, m, wParam, lParam);
}

}  // namespace twu
