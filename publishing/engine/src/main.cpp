// thplov: the publishing engine's stub program. Started by the bridge, it owns the window
// the bridge sends its requests to and carries out the operations; run by hand, it shows
// its options or leaves new components for the next operation.
#include <malloc.h>
#include <tw/twpath.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "BridgeProcess.h"
#include "EngineLog.h"
#include "EngineSettings.h"
#include "Operations.h"
#include "fileprep.h"
#include "publishing.h"

namespace {

// Both posted by the engine to itself: messages from WM_APP up reach the window from any
// process as plain numbers, so the handlers act only on the engine's own, and the request
// travels as a key into g_pending, never as an address.
constexpr UINT kMsgRunOperation = WM_APP + 1;
constexpr UINT kMsgBridgeGone = WM_APP + 2;

struct Pending {
  EntryRequest request;
  HWND reply;
};

HWND g_self = nullptr;
std::map<LPARAM, Pending> g_pending;  // requests taken, waiting for their run
LPARAM g_lastKey = 0;
std::string g_lastConfig;  // the configuration of the latest request: where the log is

void SendStatus(HWND reply, STATUS status) {
  uint16_t word = status;
  COPYDATASTRUCT cds{KindStatusReply, sizeof word, &word};
  SendMessageA(reply, WM_COPYDATA, reinterpret_cast<WPARAM>(g_self), reinterpret_cast<LPARAM>(&cds));
}

bool PostedByUs() {
  return InSendMessageEx(nullptr) == ISMEX_NOSEND && TwGetMessageSenderProcessId() == GetCurrentProcessId();
}

void LogLine(const std::string& text) { EngineLog(ReadEngineSettings(g_lastConfig).logFile).Line(text); }

LRESULT CALLBACK StubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COPYDATA: {
      // Requests count only from the bridge that started us; its replies go to the window
      // it names, which it owns.
      if (!MessageFromBridge()) return FALSE;
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
      HWND reply = reinterpret_cast<HWND>(wp);
      if (!cds || !cds->lpData || cds->cbData != sizeof(EntryRequest)) return FALSE;
      if (cds->dwData == KindEditorInfo) {
        SendStatus(reply, StatusOk);  // answered before the request returns
        return TRUE;
      }
      if (cds->dwData != KindEntryRequest) return FALSE;
      Pending p;
      memcpy(&p.request, cds->lpData, sizeof p.request);
      p.request.configPath[sizeof p.request.configPath - 1] = 0;
      p.reply = reply;
      g_lastConfig = p.request.configPath;
      if (p.request.index == RequestHandshake || p.request.index == RequestEnd) {
        SendStatus(reply, StatusOk);
        return TRUE;
      }
      // The operation runs once the bridge's send has returned, so the bridge can take its
      // packing requests while it waits.
      LPARAM key = ++g_lastKey;
      g_pending[key] = p;
      if (!PostMessageA(hwnd, kMsgRunOperation, 0, key)) {
        g_pending.erase(key);
        SendStatus(reply, StatusFailed);
      }
      return TRUE;
    }
    case kMsgRunOperation: {
      if (!PostedByUs()) return 0;
      auto it = g_pending.find(lp);
      if (it == g_pending.end()) return 0;
      Pending p = it->second;
      g_pending.erase(it);
      STATUS status = StatusFailed;
      if (BridgeGone())
        LogLine("FAILED: the bridge has gone; the request " + std::to_string(p.request.index) +
                " is not run");
      else
        status = RunOperation(p.request, p.reply, hwnd);
      SendStatus(p.reply, status);
      return 0;
    }
    case kMsgBridgeGone:
      if (!PostedByUs() || !BridgeGone()) return 0;
      LogLine("the bridge has gone (its process ended): the engine ends");
      DestroyWindow(hwnd);
      return 0;
    case WM_STUB_QUIT:
    case WM_CLOSE:  // would end the engine as well
      if (!MessageFromBridge()) return 0;
      DestroyWindow(hwnd);
      return 0;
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
  // An engine whose bridge has gone has no one to answer to: it ends (after the operation
  // that runs, which then fails at its next step).
  if (!WatchBridge(g_self, kMsgBridgeGone)) {
    fprintf(stderr, "thplov: the process that started the engine has ended\n");
    return 1;
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
