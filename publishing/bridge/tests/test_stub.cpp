// A scripted stand-in for the engine's stub program, for the bridge tests: it owns the stub
// window, records every request and notice it receives in a log, and replies as its
// script says. Its one argument is a folder: the log goes to FOLDER/stub.log (StubLog.h)
// and the script is read from FOLDER/stub.args, one word a line (a command line of the
// stub is cut at 258 characters):
//
//   --status I=V          the status for request index I (default 1)
//   --late I              reply to I after returning from the request
//   --delay I=MS          reply to I MS milliseconds after returning
//   --silent I            never reply to I
//   --die I               end the process when I arrives, without a reply
//   --short I             send a 1-byte status reply (5) before the real one
//   --editor V            answer the editor-information request with V while handling it
//   --editor-late V       answer it with V after returning
//   --do I=ACTION         after request I (before its reply): prep:FILE sends the file as a
//                         packing request, release lets held notices go, await waits for
//                         the result notice (1 or 5) of the latest packing request sent,
//                         notices:N waits until N notices
//                         have come, retry:FILE sends the file until it is taken (the busy
//                         mark clears just after the result notice)
//   --hold-notices        hold the answer to notice 6 until "release" or the quit
//   --notice-caption C    caption of the notice window (default "StubNotices")
//   --no-window           wait for messages without ever creating the stub window
//   --never-idle          sleep without ever waiting for messages
#include <windows.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PrepNoticeWindow.h"
#include "StubLog.h"
#include "fileprep.h"
#include "publishing.h"

namespace {

constexpr UINT kMsgLateWork = WM_APP + 1;

std::string g_logPath;
std::mutex g_logMutex;
std::map<int, int> g_status;
std::set<int> g_late, g_silent, g_die, g_short;
std::map<int, int> g_delay;
std::multimap<int, std::string> g_actions;
int g_editor = -1, g_editorLate = -1;
bool g_holdNotices = false;
std::string g_noticeCaption = "StubNotices";
HWND g_stubWnd = nullptr;

std::mutex g_noticeMutex;
std::condition_variable g_noticeCv;
bool g_released = false;
int g_results = 0;
int g_resultsBeforeLastPrep = 0;  // g_results when the latest packing request was sent
int g_noticeCount = 0;

void Log(uint32_t event, uint32_t kind, uint32_t flags, const void* data, uint32_t size) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  FILE* f = fopen(g_logPath.c_str(), "ab");
  if (!f) return;
  StubRecordHeader h{event, kind, flags, size};
  fwrite(&h, sizeof h, 1, f);
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

// A wait of the script ran out: the test that has it fails (it would pass, only late).
void WaitExpired(const std::string& what) { Log(EventWaitExpired, 0, 0, what.data(), (uint32_t)what.size()); }

LRESULT SendData(HWND to, ULONG_PTR kind, const void* data, DWORD size) {
  COPYDATASTRUCT cds{kind, size, const_cast<void*>(data)};
  return SendMessageA(to, WM_COPYDATA, reinterpret_cast<WPARAM>(g_stubWnd), reinterpret_cast<LPARAM>(&cds));
}

void SendStatus(HWND reply, int status) {
  uint16_t word = static_cast<uint16_t>(status);
  SendData(reply, KindStatusReply, &word, sizeof word);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::vector<unsigned char> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// Lets a held answer to notice 6 go: on "release", and at the quit, whose export then waits
// for the job that was held.
void ReleaseNotices() {
  std::lock_guard<std::mutex> lock(g_noticeMutex);
  g_released = true;
  g_noticeCv.notify_all();
}

// What follows a request: the scripted actions, then the reply.
void LateWork(int index, HWND reply) {
  auto range = g_actions.equal_range(index);
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& action = it->second;
    if (action.rfind("prep:", 0) == 0 || action.rfind("retry:", 0) == 0) {
      bool retry = action[0] == 'r';
      std::vector<unsigned char> block = ReadFile(action.substr(action.find(':') + 1));
      int32_t answer = 0;
      for (int attempt = 0; attempt < (retry ? 250 : 1); ++attempt) {
        if (attempt) Sleep(20);
        {
          // Counted before the request goes: its result notice may come before "await" does.
          std::lock_guard<std::mutex> lock(g_noticeMutex);
          g_resultsBeforeLastPrep = g_results;
        }
        answer = static_cast<int32_t>(SendData(reply, KindPrepRequest, block.data(), (DWORD)block.size()));
        if (answer) break;
      }
      Log(EventPrepAnswer, 0, 0, &answer, sizeof answer);
    } else if (action.rfind("notices:", 0) == 0) {
      int n = atoi(action.c_str() + 8);
      std::unique_lock<std::mutex> lock(g_noticeMutex);
      if (!g_noticeCv.wait_for(lock, std::chrono::seconds(30), [&] { return g_noticeCount >= n; }))
        WaitExpired(action);
    } else if (action == "release") {
      ReleaseNotices();
    } else if (action == "await") {
      std::unique_lock<std::mutex> lock(g_noticeMutex);
      int seen = g_resultsBeforeLastPrep;
      if (!g_noticeCv.wait_for(lock, std::chrono::seconds(30), [&] { return g_results > seen; }))
        WaitExpired(action);
    }
  }
  if (g_silent.count(index)) return;
  if (g_delay.count(index)) Sleep(g_delay[index]);
  if (g_short.count(index)) {
    unsigned char one = 5;
    SendData(reply, KindStatusReply, &one, 1);
  }
  SendStatus(reply, g_status.count(index) ? g_status[index] : 1);
}

LRESULT CALLBACK StubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
    HWND reply = reinterpret_cast<HWND>(wp);
    Log(EventRequest, (uint32_t)cds->dwData, wp ? 1 : 0, cds->lpData, cds->cbData);
    char caption[64] = "";
    GetWindowTextA(reply, caption, sizeof caption);
    Log(EventReplyWindow, 0, IsWindowVisible(reply) ? 1 : 0, caption, (uint32_t)strlen(caption));
    if (cds->dwData == KindEditorInfo) {
      if (g_editor >= 0) SendStatus(reply, g_editor);
      if (g_editorLate >= 0) PostMessageA(hwnd, kMsgLateWork, 0x10000 | (WPARAM)g_editorLate, (LPARAM)reply);
      return TRUE;
    }
    if (cds->dwData != KindEntryRequest || cds->cbData != sizeof(EntryRequest)) return FALSE;
    EntryRequest req;
    memcpy(&req, cds->lpData, sizeof req);
    int index = req.index;
    if (g_die.count(index)) _exit(3);
    bool late =
        g_late.count(index) || g_delay.count(index) || g_silent.count(index) || g_actions.count(index);
    if (late)
      PostMessageA(hwnd, kMsgLateWork, (WPARAM)index, (LPARAM)reply);
    else
      LateWork(index, reply);
    return TRUE;
  }
  if (msg == kMsgLateWork) {
    if (wp & 0x10000)
      SendStatus(reinterpret_cast<HWND>(lp), (int)(wp & 0xFFFF));
    else
      LateWork((int)wp, reinterpret_cast<HWND>(lp));
    return 0;
  }
  if (msg == WM_STUB_QUIT) {
    Log(EventQuit, 0, 0, nullptr, 0);
    ReleaseNotices();
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Every notice, as the bridge's file preparation sends it.
LRESULT TakeNotice(const PrepNotice& n) {
  Log(EventNotice, 0, 0, &n, sizeof n);
  {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    ++g_noticeCount;
    g_noticeCv.notify_all();
  }
  if (n.code == NoticeTotalSize) {
    if (g_holdNotices) {
      std::unique_lock<std::mutex> lock(g_noticeMutex);
      if (!g_noticeCv.wait_for(lock, std::chrono::seconds(60), [] { return g_released; }))
        WaitExpired("hold-notices");
    }
  }
  if (n.code == NoticeComplete || n.code == NoticeCommitDone) {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    ++g_results;
    g_noticeCv.notify_all();
  }
  return 0;
}

std::pair<int, std::string> Split(const std::string& s) {
  size_t eq = s.find('=');
  if (eq == std::string::npos) return {atoi(s.c_str()), ""};
  return {atoi(s.substr(0, eq).c_str()), s.substr(eq + 1)};
}

std::vector<std::string> ReadScript(const std::string& path) {
  std::vector<std::string> words;
  std::vector<unsigned char> bytes = ReadFile(path);
  std::string word;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += (char)c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_logPath = std::string(argv[1]) + "/stub.log";
  std::vector<std::string> args = ReadScript(std::string(argv[1]) + "/stub.args");
  int count = (int)args.size();
  bool noWindow = false, neverIdle = false;
  for (int i = 0; i < count; ++i) {
    std::string a = args[i];
    if (a == "--no-window") {
      noWindow = true;
    } else if (a == "--never-idle") {
      neverIdle = true;
    } else if (a == "--hold-notices") {
      g_holdNotices = true;
    } else {
      std::string v = i + 1 < count ? args[++i] : "";
      if (a == "--status")
        g_status[Split(v).first] = atoi(Split(v).second.c_str());
      else if (a == "--late")
        g_late.insert(atoi(v.c_str()));
      else if (a == "--delay")
        g_delay[Split(v).first] = atoi(Split(v).second.c_str());
      else if (a == "--silent")
        g_silent.insert(atoi(v.c_str()));
      else if (a == "--die")
        g_die.insert(atoi(v.c_str()));
      else if (a == "--short")
        g_short.insert(atoi(v.c_str()));
      else if (a == "--editor")
        g_editor = atoi(v.c_str());
      else if (a == "--editor-late")
        g_editorLate = atoi(v.c_str());
      else if (a == "--do")
        g_actions.insert(Split(v));
      else if (a == "--notice-caption")
        g_noticeCaption = v;
    }
  }
  int32_t pid = getpid();
  Log(EventStarted, 0, 0, &pid, sizeof pid);

  if (neverIdle) {
    sleep(60);
    return 0;
  }

  // The stub window exists before any thread of ours waits for messages.
  if (!noWindow) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = StubProc;
    wc.lpszClassName = kStubWindowClass;
    RegisterClassA(&wc);
    g_stubWnd = CreateWindowExA(0, kStubWindowClass, kStubWindowTitle, 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  }
  PrepNoticeWindow notices(g_noticeCaption, TakeNotice);

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (!msg.hwnd && msg.message == WM_STUB_QUIT) {
      Log(EventQuit, 0, 0, nullptr, 0);
      ReleaseNotices();
      break;
    }
    DispatchMessageA(&msg);
  }
  Log(EventExit, 0, 0, nullptr, 0);
  _exit(0);  // the notice window's thread may still be in a notice
}
