// thplov: the publishing engine's stub program. Started by the bridge, it owns the window
// the bridge sends its requests to and carries out the operations; run by hand, it shows
// its options or leaves new components for the next operation.
#include <malloc.h>
#include <tw/twpath.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "EngineSettings.h"
#include "Operations.h"
#include "fileprep.h"
#include "publishing.h"

namespace {

constexpr UINT kMsgRunOperation = WM_APP + 1;

struct Pending {
  EntryRequest request;
  HWND reply;
};

HWND g_self = nullptr;

void SendStatus(HWND reply, STATUS status) {
  uint16_t word = status;
  COPYDATASTRUCT cds{KindStatusReply, sizeof word, &word};
  SendMessageA(reply, WM_COPYDATA, reinterpret_cast<WPARAM>(g_self), reinterpret_cast<LPARAM>(&cds));
}

LRESULT CALLBACK StubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COPYDATA: {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
      HWND reply = reinterpret_cast<HWND>(wp);
      if (!cds || !cds->lpData || cds->cbData != sizeof(EntryRequest)) return FALSE;
      if (cds->dwData == KindEditorInfo) {
        SendStatus(reply, StatusOk);  // answered before the request returns
        return TRUE;
      }
      if (cds->dwData != KindEntryRequest) return FALSE;
      auto* p = new Pending;
      memcpy(&p->request, cds->lpData, sizeof p->request);
      p->request.configPath[sizeof p->request.configPath - 1] = 0;
      p->reply = reply;
      if (p->request.index == RequestHandshake || p->request.index == RequestEnd) {
        SendStatus(reply, StatusOk);
        delete p;
        return TRUE;
      }
      // The operation runs once the bridge's send has returned, so the bridge can take its
      // packing requests while it waits.
      if (!PostMessageA(hwnd, kMsgRunOperation, 0, reinterpret_cast<LPARAM>(p))) {
        SendStatus(reply, StatusFailed);
        delete p;
      }
      return TRUE;
    }
    case kMsgRunOperation: {
      auto* p = reinterpret_cast<Pending*>(lp);
      if (InSendMessage() || !p) return 0;  // only our own posted message carries one
      STATUS status = RunOperation(p->request, p->reply, hwnd);
      SendStatus(p->reply, status);
      delete p;
      return 0;
    }
    case WM_STUB_QUIT: DestroyWindow(hwnd); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcA(hwnd, msg, wp, lp);
  }
}

int Help(FILE* out) {
  fprintf(out,
          "usage: thplov                  run as the publishing engine (started by the bridge)\n"
          "       thplov --leave-components FOLDER --config ENGINE.CFG\n"
          "                               at the next operation, leave FOLDER's files in newdll\n"
          "                               and ask for a component update (status 6) once\n"
          "       thplov --help\n"
          "\n"
          "Settings, in the section [Engine] of the engine configuration (ploverz.cfg):\n"
          "  Destination   a folder (a full path or file://PATH), ftp://HOST[:PORT]/PATH or\n"
          "                sftp://HOST[:PORT]/PATH\n"
          "  Log File      the file progress lines are appended to\n"
          "  User          the login name; its password comes from the netrc file\n"
          "  Netrc File    the netrc file (default ~/.netrc; either must be the user's own file,\n"
          "                readable by its owner only)\n"
          "  CA File       certificates to trust for TLS\n"
          "  Known Hosts   SFTP server keys (default ~/.ssh/known_hosts; an unknown server is refused)\n"
          "  Key File      the SFTP private key (default: the password from the netrc file)\n"
          "  Plain FTP     1: FTP without TLS, on purpose (default: explicit TLS or nothing)\n"
          "  Zip Level     0-9: deflate level of the site archive the engine unpacks (default 0: stored)\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine's few threads share one heap: a heap of its own for each new thread costs
  // mapping changes, which are slow while the engine's message threads spin on other cores.
  mallopt(M_ARENA_MAX, 1);
  std::string leave, config;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return Help(stdout);
    if (a == "--leave-components" && i + 1 < argc)
      leave = argv[++i];
    else if (a == "--config" && i + 1 < argc)
      config = argv[++i];
    else
      return Help(stderr);
  }
  if (!leave.empty()) {
    if (config.empty()) return Help(stderr);
    char full[4096];
    if (!realpath(leave.c_str(), full)) {
      fprintf(stderr, "thplov: no folder %s\n", leave.c_str());
      return 1;
    }
    std::string cfg = config[0] == '/' ? TwWindowsPath(config.c_str()) : config;
    if (!WritePrivateProfileStringA("Engine", "Component Source", TwWindowsPath(full).c_str(), cfg.c_str())) {
      fprintf(stderr, "thplov: cannot write %s\n", config.c_str());
      return 1;
    }
    printf("thplov: the next operation leaves the files of %s in newdll\n", full);
    return 0;
  }

  WNDCLASSA wc{};
  wc.lpfnWndProc = StubProc;
  wc.lpszClassName = kStubWindowClass;
  if (!RegisterClassA(&wc)) return 1;
  g_self = CreateWindowExA(0, kStubWindowClass, kStubWindowTitle, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
  if (!g_self) return 1;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
