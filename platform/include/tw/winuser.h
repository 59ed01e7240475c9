// winuser part of <windows.h>: windows, window classes and procedures, per-thread message
// queues, messages across threads and processes, dialogs built from templates written as
// data, the standard controls (static, edit, list box, push button, icon), message boxes
// and the help viewer.
//
// There is no screen. Windows are objects in memory; nothing is drawn. What a person would
// do on screen is done with messages (BM_CLICK, WM_KEYDOWN VK_RETURN, WM_CHAR, ...), see
// testing/include/tw_testing/ui_driver.h.
//
// The desktop. Every process that uses these functions takes part in one desktop: a folder
// named by TIDEWELL_DESKTOP (default /tmp/tidewell-desktop-<uid>). Window handles are unique
// on the desktop and fit in 31 bits; FindWindowA sees the top-level windows of every process
// on it; RegisterWindowMessageA gives the same id for the same name in all of them;
// SendMessageA/PostMessageA reach windows of other processes (WM_COPYDATA, WM_SETTEXT and
// WM_GETTEXT carry their data across, other messages carry wParam and lParam as numbers).
// A window whose process has ended answers 0 at once.
//
// GetDC, ReleaseDC, FillRect and ScrollDC are declared in wingdi.h.
#pragma once

#include <tw/windef.h>

// ---------------------------------------------------------------------------------------
// Procedures and records

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);
typedef LRESULT(CALLBACK* HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
DECLARE_HANDLE(HHOOK);

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA, *PWNDCLASSA, *LPWNDCLASSA;
typedef WNDCLASSA WNDCLASS;
typedef LPWNDCLASSA LPWNDCLASS;

typedef struct tagWNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXA, *PWNDCLASSEXA, *LPWNDCLASSEXA;
typedef WNDCLASSEXA WNDCLASSEX;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;
typedef CREATESTRUCTA CREATESTRUCT;
typedef LPCREATESTRUCTA LPCREATESTRUCT;

// The data of WM_COPYDATA. This record stays inside a process (the platform copies the
// data it points to), so it has the layout a 64-bit build of its declaration gives:
// ULONG_PTR dwData at 0, DWORD cbData at 8, PVOID lpData at 16; 24 bytes.
typedef struct tagCOPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;
static_assert(sizeof(COPYDATASTRUCT) == 24, "COPYDATASTRUCT has its 64-bit layout");

typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
} WINDOWPOS, *LPWINDOWPOS, *PWINDOWPOS;

typedef struct tagCBT_CREATEWNDA {
  LPCREATESTRUCTA lpcs;
  HWND hwndInsertAfter;
} CBT_CREATEWNDA, *LPCBT_CREATEWNDA;
typedef CBT_CREATEWNDA CBT_CREATEWND;
typedef LPCBT_CREATEWNDA LPCBT_CREATEWND;

// Error codes of the window manager (GetLastError).
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_INVALID_INDEX_USER 1413L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#endif

// ---------------------------------------------------------------------------------------
// Messages

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_NEXTDLGCTL 0x0028
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_COPYDATA 0x004A
#define WM_HELP 0x0053
#define WM_NOTIFY 0x004E
#define WM_CONTEXTMENU 0x007B
#define WM_STYLECHANGED 0x007D
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_GETDLGCODE 0x0087
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_ENTERIDLE 0x0121
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MOUSELAST 0x020D
#define WM_PARENTNOTIFY 0x0210
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
#define WM_SIZING 0x0214
#define WM_CAPTURECHANGED 0x0215
#define WM_MOVING 0x0216
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_UNDO 0x0304
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_SIZE wParam
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// WM_ACTIVATE wParam
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// WM_SYSCOMMAND wParam: SC_CLOSE is the close box.
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

// WM_SETICON / WM_GETICON
#define ICON_SMALL 0
#define ICON_BIG 1

// Virtual keys
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70

// WM_GETDLGCODE answers
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// ---------------------------------------------------------------------------------------
// Window styles

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000

#define CW_USEDEFAULT ((int)0x80000000)
#define HWND_DESKTOP ((HWND)0)
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
#define HWND_BROADCAST ((HWND)0xffff)
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

// Window words. The dialog slots are those of a 64-bit build.
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_USERDATA (-21)
#define GWLP_ID (-12)
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 48
#define GCLP_WNDPROC (-24)
#define GCLP_HMODULE (-16)
#define GCL_STYLE (-26)
#define GCL_CBWNDEXTRA (-18)

// ShowWindow
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200

// GetWindow
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// PeekMessage
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// GetSystemMetrics
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CYMENU 15
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// SystemParametersInfo
#define SPI_GETWORKAREA 0x0030

// Hooks: WH_CBT with HCBT_CREATEWND (before WM_NCCREATE) and HCBT_DESTROYWND.
#define WH_CBT 5
#define HCBT_CREATEWND 3
#define HCBT_DESTROYWND 4

// ---------------------------------------------------------------------------------------
// Dialogs and controls

// Command ids
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDC_STATIC (-1)

// Dialog styles
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DM_REPOSITION (WM_USER + 2)
#define DC_HASDEFID 0x534B

// Buttons
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_OWNERDRAW 0x0000000BL
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BS_ICON 0x00000040L
#define BS_NOTIFY 0x00004000L

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008

#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

// Edits
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L

#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_GETMODIFY 0x00B8
#define EM_SETMODIFY 0x00B9
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_REPLACESEL 0x00C2
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5

#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

// Statics
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_SIMPLE 0x0000000BL
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_SUNKEN 0x00001000L

#define STM_SETICON 0x0170
#define STM_GETICON 0x0171

// List boxes
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_NOREDRAW 0x0004L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_OWNERDRAWFIXED 0x0010L
#define LBS_HASSTRINGS 0x0040L
#define LBS_USETABSTOPS 0x0080L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_WANTKEYBOARDINPUT 0x0400L
#define LBS_DISABLENOSCROLL 0x1000L
#define LBS_STANDARD (LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER)

#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETSEL 0x0185
#define LB_SETCURSEL 0x0186
#define LB_GETSEL 0x0187
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_GETTOPINDEX 0x018E
#define LB_FINDSTRING 0x018F
#define LB_SETTOPINDEX 0x0197
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_SETITEMHEIGHT 0x01A0
#define LB_GETITEMHEIGHT 0x01A1
#define LB_FINDSTRINGEXACT 0x01A2
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)

#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

// The predefined classes (names compare without regard to case). The dialog class is
// "#32770" (WC_DIALOG); its window procedure is DefDlgProcA.
#define WC_DIALOG (MAKEINTATOM(0x8002))
#define MAKEINTATOM(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))

// A dialog template, written as data in the library that shows the dialog. Positions and
// sizes are dialog units of the template's font (see MapDialogRect). Every item gets
// WS_CHILD | WS_VISIBLE on top of its own style; an item with id IDC_STATIC has none.
// `kind` is the item's window class: "BUTTON", "EDIT", "STATIC", "LISTBOX" or any class
// registered in the process. For an SS_ICON static, `text` names the icon resource, as
// "#131" or MAKEINTRESOURCEA(131).
typedef struct TwDialogItem {
  LPCSTR kind = nullptr;
  LPCSTR text = nullptr;
  int id = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
} TwDialogItem;

// Fields left out of an initializer are 0.
typedef struct TwDialogTemplate {
  int id = 0;       // the resource id (DialogBoxParamA(..., MAKEINTRESOURCEA(id)))
  DWORD style = 0;  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME ...
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units; the size is the client area's
  LPCSTR caption = nullptr;
  LPCSTR fontName = nullptr;  // NULL: the system font
  WORD pointSize = 0;
  LPCSTR className = nullptr;  // NULL: the dialog class "#32770"
  const TwDialogItem* items = nullptr;
  int itemCount = 0;
} TwDialogTemplate;
typedef const TwDialogTemplate* LPCDLGTEMPLATEA;
typedef LPCDLGTEMPLATEA LPCDLGTEMPLATE;

// MessageBox
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONMASK 0x000000F0L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L
#define MB_DEFMASK 0x00000F00L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_HELP 0x00004000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

// Control ids inside a message box: the text is the static 0xFFFF, the icon the static 20,
// the buttons carry their result ids (IDOK, IDCANCEL, IDYES ...).
#define TW_MB_TEXT_ID 0xFFFF
#define TW_MB_ICON_ID 20

// Help
#define HELP_CONTEXT 0x0001L
#define HELP_QUIT 0x0002L
#define HELP_INDEX 0x0003L
#define HELP_CONTENTS 0x0003L
#define HELP_HELPONHELP 0x0004L
#define HELP_SETINDEX 0x0005L
#define HELP_KEY 0x0101L
#define HELP_FINDER 0x000BL

// Icons and cursors: handles with no pixels. LoadIconA accepts any resource id.
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#endif
#ifndef MAKEINTRESOURCE
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#endif

extern "C" {

// ---------------------------------------------------------------------------------------
// Classes and windows

TWAPI ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass);
TWAPI ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpWndClass);
TWAPI BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
TWAPI BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASSA lpWndClass);
TWAPI BOOL WINAPI GetClassInfoExA(HINSTANCE hInstance, LPCSTR lpszClass, LPWNDCLASSEXA lpwcx);
TWAPI int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
TWAPI ULONG_PTR WINAPI GetClassLongPtrA(HWND hWnd, int nIndex);

TWAPI HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                                  int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                  HINSTANCE hInstance, LPVOID lpParam);
// Only the thread that owns the window may destroy it.
TWAPI BOOL WINAPI DestroyWindow(HWND hWnd);
// TRUE for a live window of any process on the desktop.
TWAPI BOOL WINAPI IsWindow(HWND hWnd);
TWAPI BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd);
TWAPI BOOL WINAPI IsWindowVisible(HWND hWnd);
TWAPI BOOL WINAPI IsWindowEnabled(HWND hWnd);
TWAPI BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
TWAPI BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
TWAPI BOOL WINAPI UpdateWindow(HWND hWnd);
TWAPI BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
TWAPI BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect);
TWAPI BOOL WINAPI IsIconic(HWND hWnd);
TWAPI BOOL WINAPI IsZoomed(HWND hWnd);
// The parent of a child window, the owner of a pop-up window.
TWAPI HWND WINAPI GetParent(HWND hWnd);
TWAPI HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent);
TWAPI HWND WINAPI GetWindow(HWND hWnd, UINT uCmd);
TWAPI HWND WINAPI GetTopWindow(HWND hWnd);
TWAPI HWND WINAPI GetDesktopWindow(void);
TWAPI BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
TWAPI BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
TWAPI BOOL WINAPI EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam);
TWAPI DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// Top-level windows of every process on the desktop; class and title compare without
// regard to case; NULL matches any. Hidden windows are found too.
TWAPI HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
TWAPI HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow);

TWAPI LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex);
TWAPI LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
TWAPI LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
TWAPI LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

TWAPI BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString);
TWAPI int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
TWAPI int WINAPI GetWindowTextLengthA(HWND hWnd);

// Geometry. Top-level windows live in screen coordinates, children in their parent's
// client coordinates. The screen is TIDEWELL_DISPLAY_WIDTH x TIDEWELL_DISPLAY_HEIGHT
// (1024 x 768).
TWAPI BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect);
TWAPI BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
TWAPI BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
TWAPI BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
TWAPI BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint);
TWAPI BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint);
TWAPI int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
TWAPI int WINAPI GetSystemMetrics(int nIndex);
TWAPI BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
TWAPI BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);

// Focus and activation, per thread.
TWAPI HWND WINAPI SetFocus(HWND hWnd);
TWAPI HWND WINAPI GetFocus(void);
TWAPI HWND WINAPI GetActiveWindow(void);
TWAPI HWND WINAPI SetActiveWindow(HWND hWnd);
TWAPI HWND WINAPI GetForegroundWindow(void);
TWAPI BOOL WINAPI SetForegroundWindow(HWND hWnd);
TWAPI BOOL WINAPI BringWindowToTop(HWND hWnd);
TWAPI HWND WINAPI GetCapture(void);
TWAPI HWND WINAPI SetCapture(HWND hWnd);
TWAPI BOOL WINAPI ReleaseCapture(void);
TWAPI SHORT WINAPI GetKeyState(int nVirtKey);
TWAPI BOOL WINAPI GetCursorPos(LPPOINT lpPoint);
TWAPI BOOL WINAPI MessageBeep(UINT uType);

TWAPI HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
TWAPI HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
TWAPI HCURSOR WINAPI SetCursor(HCURSOR hCursor);
TWAPI BOOL WINAPI DestroyIcon(HICON hIcon);

// ---------------------------------------------------------------------------------------
// Window procedures and messages

TWAPI LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
TWAPI LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                     LPARAM lParam);

// Blocks until the window's thread has handled the message; meanwhile the calling thread
// handles the messages sent to its own windows. 0 at once for a window that does not exist
// or whose process or thread has ended, also when that happens while the message waits.
TWAPI LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
// As SendMessageA, waiting at most uTimeout ms for the answer: nonzero when the message was
// handled (its result in *lpdwResult), 0 otherwise, with ERROR_TIMEOUT when the time ran out.
// A message given up on is dropped if it still waits; one whose procedure already runs in
// this process is waited for (its lParam may point at the caller's data).
TWAPI LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                         UINT uTimeout, PDWORD_PTR lpdwResult);
TWAPI BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The thread must have a message queue (it has called a message function or created a
// window); in another process too.
TWAPI BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
TWAPI void WINAPI PostQuitMessage(int nExitCode);
// TRUE when the calling thread is handling a message that another thread sent.
TWAPI BOOL WINAPI InSendMessage(void);
#define ISMEX_NOSEND 0x00000000
#define ISMEX_SEND 0x00000001
#define ISMEX_NOTIFY 0x00000002
#define ISMEX_CALLBACK 0x00000004
#define ISMEX_REPLIED 0x00000008
// ISMEX_SEND while the calling thread handles a message that another thread (of this
// process or another) sent, ISMEX_NOSEND otherwise (posted messages, direct calls).
TWAPI DWORD WINAPI InSendMessageEx(LPVOID lpReserved);
// The process that sent or posted the message the calling thread is handling: the id the
// kernel gave for the sender's connection, never a value the sender chose (a WM_COPYDATA's
// wParam is only a convention). GetCurrentProcessId() for messages of this process, for
// calls of a window procedure made here and outside any message. Posted messages keep
// their sender until DispatchMessageA hands them on.
TWAPI DWORD WINAPI TwGetMessageSenderProcessId(void);

// Both deliver messages sent from other threads and processes to the thread's windows
// before they look at the posted ones. hWnd NULL: every message of the thread;
// (HWND)-1: only thread messages. WM_QUIT comes whatever the filter.
TWAPI BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
TWAPI BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                               UINT wRemoveMsg);
TWAPI BOOL WINAPI WaitMessage(void);
TWAPI BOOL WINAPI TranslateMessage(const MSG* lpMsg);
TWAPI LRESULT WINAPI DispatchMessageA(const MSG* lpMsg);
TWAPI DWORD WINAPI GetMessageTime(void);
TWAPI DWORD WINAPI GetMessagePos(void);

// The same name (compared without regard to case) gives the same id, 0xC000 to 0xFFFF,
// in every process on the desktop. 0 when the name is NULL or empty or no id is left.
TWAPI UINT WINAPI RegisterWindowMessageA(LPCSTR lpString);

TWAPI UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
TWAPI BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);

TWAPI HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
TWAPI BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk);
TWAPI LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);

// 0 once a thread of the process waits for messages for the first time (GetMessageA,
// PeekMessageA finding nothing, WaitMessage; a modal dialog's loop), WAIT_TIMEOUT when the
// time runs out first, WAIT_FAILED when the process ends first or the handle is no process.
TWAPI DWORD WINAPI WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds);

// ---------------------------------------------------------------------------------------
// Dialogs

// Templates can be registered under their module and id, so that the resource forms
// (DialogBoxParamA, CreateDialogParamA with MAKEINTRESOURCEA(id)) find them. A NULL module
// registers for every module; a lookup prefers the template of the module asked for.
TWAPI BOOL WINAPI TwRegisterDialogTemplate(HINSTANCE hInstance, LPCDLGTEMPLATEA lpTemplate);
TWAPI LPCDLGTEMPLATEA WINAPI TwFindDialogTemplate(HINSTANCE hInstance, LPCSTR lpTemplateName);

// Modal: creates the dialog (owner disabled while it runs), runs its own message loop with
// IsDialogMessageA until EndDialog, destroys it and returns EndDialog's result; -1 when it
// cannot be created. A WM_QUIT ends the loop (it is posted again) with result 0.
TWAPI INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate,
                                             HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
TWAPI INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                     DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Modeless: returns once WM_INITDIALOG has run. The window is visible when the template
// says WS_VISIBLE.
TWAPI HWND WINAPI CreateDialogIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA lpTemplate, HWND hWndParent,
                                             DLGPROC lpDialogFunc, LPARAM dwInitParam);
TWAPI HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                     DLGPROC lpDialogFunc, LPARAM dwInitParam);
// The dialog class's window procedure: runs the DLGPROC (DWLP_DLGPROC), then the dialog
// manager's defaults (WM_CLOSE -> WM_COMMAND IDCANCEL, DM_GETDEFID, focus ...).
TWAPI LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Sets the result and ends the modal loop; the dialog is hidden. For a modeless dialog it
// only hides it and keeps the result (TwGetDialogResult).
TWAPI BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);
// TRUE (and the result) once EndDialog has been called for the dialog.
TWAPI BOOL WINAPI TwGetDialogResult(HWND hDlg, INT_PTR* result);
// The dialog manager's keys for a message of the dialog or of its controls: Enter (the
// focused push button, else the default button, else IDOK), Escape (IDCANCEL), Tab.
// TRUE when the message was for the dialog: it has then been handled and dispatched.
TWAPI BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg);

TWAPI HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
TWAPI int WINAPI GetDlgCtrlID(HWND hWnd);
TWAPI BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
TWAPI UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
TWAPI BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
TWAPI UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
TWAPI LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
TWAPI BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
TWAPI UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton);
TWAPI HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
TWAPI HWND WINAPI GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
// Dialog units to pixels with the dialog's font: x * baseX / 4, y * baseY / 8, rounded.
// The base units come from a fixed table: "MS Sans Serif", "MS Shell Dlg", "Tahoma" and
// "Arial" at 8 points are 6 x 13; other sizes scale by points / 8; the system font
// (no font) is 8 x 16, which GetDialogBaseUnits gives as MAKELONG(8, 16).
TWAPI BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect);
TWAPI LONG WINAPI GetDialogBaseUnits(void);

// Modal message box: a dialog with the caption (NULL: the default caption), the text in
// static TW_MB_TEXT_ID, an icon static TW_MB_ICON_ID when an MB_ICON style is given, and
// the buttons "OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&Yes", "&No" with their
// result ids. Escape gives IDCANCEL when there is a Cancel button, IDOK for MB_OK, and
// does nothing otherwise; the close box likewise.
TWAPI int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
// The caption of message boxes that are given none; the class library sets the
// application title here. NULL restores the default "Error".
TWAPI void WINAPI TwSetMessageBoxDefaultCaption(LPCSTR caption);

// Starts the help viewer named by TIDEWELL_HELP_VIEWER (a host program, run without a
// shell) with the help file's host path, and for HELP_CONTEXT the context number:
// `viewer <file> <context>`; other commands pass the file only; HELP_QUIT starts nothing.
// Without a viewer it does nothing and returns FALSE.
TWAPI BOOL WINAPI WinHelpA(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);

}  // extern "C"

#define CreateWindowA(lpClassName, lpWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent, hMenu, \
                      hInstance, lpParam)                                                           \
  CreateWindowExA(0L, lpClassName, lpWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent, hMenu, \
                  hInstance, lpParam)
#define DialogBoxIndirectA(hInstance, lpTemplate, hWndParent, lpDialogFunc) \
  DialogBoxIndirectParamA(hInstance, lpTemplate, hWndParent, lpDialogFunc, 0L)
#define DialogBoxA(hInstance, lpTemplate, hWndParent, lpDialogFunc) \
  DialogBoxParamA(hInstance, lpTemplate, hWndParent, lpDialogFunc, 0L)
#define CreateDialogIndirectA(hInstance, lpTemplate, hWndParent, lpDialogFunc) \
  CreateDialogIndirectParamA(hInstance, lpTemplate, hWndParent, lpDialogFunc, 0L)
#define CreateDialogA(hInstance, lpName, hWndParent, lpDialogFunc) \
  CreateDialogParamA(hInstance, lpName, hWndParent, lpDialogFunc, 0L)

#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define GetClassInfo GetClassInfoA
#define GetClassInfoEx GetClassInfoExA
#define GetClassName GetClassNameA
#define GetClassLongPtr GetClassLongPtrA
#define CreateWindowEx CreateWindowExA
#define CreateWindow CreateWindowA
#define FindWindow FindWindowA
#define FindWindowEx FindWindowExA
#define GetWindowLong GetWindowLongA
#define SetWindowLong SetWindowLongA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA
#define GetWindowTextLength GetWindowTextLengthA
#define SystemParametersInfo SystemParametersInfoA
#define LoadIcon LoadIconA
#define LoadCursor LoadCursorA
#define DefWindowProc DefWindowProcA
#define CallWindowProc CallWindowProcA
#define SendMessage SendMessageA
#define PostMessage PostMessageA
#define PostThreadMessage PostThreadMessageA
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define DispatchMessage DispatchMessageA
#define RegisterWindowMessage RegisterWindowMessageA
#define SetWindowsHookEx SetWindowsHookExA
#define DialogBoxIndirectParam DialogBoxIndirectParamA
#define DialogBoxParam DialogBoxParamA
#define DialogBoxIndirect DialogBoxIndirectA
#define DialogBox DialogBoxA
#define CreateDialogIndirectParam CreateDialogIndirectParamA
#define CreateDialogParam CreateDialogParamA
#define CreateDialogIndirect CreateDialogIndirectA
#define CreateDialog CreateDialogA
#define DefDlgProc DefDlgProcA
#define IsDialogMessage IsDialogMessageA
#define SetDlgItemText SetDlgItemTextA
#define GetDlgItemText GetDlgItemTextA
#define SendDlgItemMessage SendDlgItemMessageA
#define MessageBox MessageBoxA
#define WinHelp WinHelpA
