// A bridge for the engine tests that can be killed at a known point: it starts the engine,
// finds the engine's window, answers as the bridge does, and marks in a folder how far it
// got, so that the test kills it there (as the host is killed with `kill -9`).
//
//   fake_bridge ENGINE CONFIG MODE FOLDER
//
// MODE "idle": after the handshake it writes FOLDER/ready and waits. MODE "prep": it also
// sends an update request, takes the engine's packing request (answering TRUE, as a bridge
// whose worker then never reports) and writes FOLDER/prep. MODE "send": as "prep", but the
// packing runs, as the bridge runs it, and the engine goes on to send the files.
// FOLDER/engine.pid holds the engine's process id as soon as it runs.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "fileprep.h"
#include "publishing.h"

namespace {

std::string g_folder;
std::string g_mode;
int g_status = -1;
FilePrepBlock g_block;            // the packing request being run
std::atomic<bool> g_busy{false};  // while it runs, another is refused, as the bridge does

void Mark(const char* name, const std::string& text = "") { std::ofstream(g_folder + "/" + name) << text; }

LRESULT CALLBACK ReplyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != WM_COPYDATA) return DefWindowProcA(h, m, w, l);
  auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
  if (!cds) return FALSE;
  if (cds->dwData == KindStatusReply && cds->cbData >= 2) {
    uint16_t word;
    memcpy(&word, cds->lpData, sizeof word);
    g_status = word;
    return TRUE;
  }
  if (cds->dwData == KindPrepRequest) {
    if (g_mode == "send") {
      if (cds->cbData != sizeof g_block || g_busy.exchange(true)) return FALSE;
      memcpy(&g_block, cds->lpData, sizeof g_block);
      // Its notices go to the engine's window while this thread goes on taking messages.
      std::thread([] {
        FilePrep(&g_block);
        g_busy = false;
      }).detach();
    }
    Mark("prep");
    return TRUE;
  }
  return FALSE;
}

bool Send(HWND stub, HWND reply, uint16_t index, const char* config) {
  EntryRequest request;
  memset(&request, 0, sizeof request);
  request.index = index;
  request.reserved = 1;
  snprintf(request.configPath, sizeof request.configPath, "%s", config);
  COPYDATASTRUCT cds{KindEntryRequest, sizeof request, &request};
  return SendMessageA(stub, WM_COPYDATA, reinterpret_cast<WPARAM>(reply), reinterpret_cast<LPARAM>(&cds)) !=
         0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  g_folder = argv[4];
  std::string mode = g_mode = argv[3];
  WNDCLASSA wc{};
  wc.lpfnWndProc = ReplyProc;
  wc.lpszClassName = "FakeBridgeReply";
  RegisterClassA(&wc);
  HWND reply = CreateWindowExA(0, wc.lpszClassName, "FPLOV32_TARGET", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               nullptr, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string command = argv[1];
  if (!reply ||
      !CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 3;
  Mark("engine.pid", std::to_string(pi.dwProcessId));
  if (WaitForInputIdle(pi.hProcess, 30000) != 0) return 4;
  HWND stub = nullptr;
  while ((stub = FindWindowExA(nullptr, stub, kStubWindowClass, kStubWindowTitle)) != nullptr) {
    DWORD owner = 0;
    if (GetWindowThreadProcessId(stub, &owner) && owner == pi.dwProcessId) break;
  }
  if (!stub || !Send(stub, reply, RequestHandshake, argv[2]) || g_status != StatusOk) return 5;
  if (mode == "prep" || mode == "send") {
    if (!Send(stub, reply, RequestUpdateSite, argv[2])) return 6;
  } else {
    Mark("ready");
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
