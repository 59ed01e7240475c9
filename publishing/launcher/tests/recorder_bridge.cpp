// A bridge for the launcher's tests: it records every call in "bridge-calls.log" of the
// current folder and answers as the engine configuration's [Test Bridge] section says:
//   Answers <entry>=6,1   the status of the first, second, ... call (the last one repeats)
//   Confirm <entry>=1     writes [Update DLL] "New Dll Verify" "0", as an engine confirms
//   Message <entry>=1     sends the owner window WM_APP+7 (host code runs inside the call)
// Built once per variant: RECORDER_VARIANT names it in the log and in its load and unload
// marks, and the variant's export list may leave out one entry point.
#include <windows.h>

#include <publishing.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kLog[] = ".\\bridge-calls.log";
constexpr char kSection[] = "Test Bridge";

void Log(const std::string& line) {
  HANDLE f =
      CreateFileA(kLog, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(f);
}

struct LoadMark {
  LoadMark() { Log(std::string(RECORDER_VARIANT) + " load"); }
  ~LoadMark() { Log(std::string(RECORDER_VARIANT) + " unload"); }
} g_loadMark;

int Answer(const char* entry, HWND owner, const char* text, const char* text2, int v3, int v4, HINSTANCE inst,
           const char* config) {
  char cwd[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  char line[1400];
  std::snprintf(line, sizeof line, "%s %s text=%s text2=%s v3=%d v4=%d instance=%lu config=%s cwd=%s",
                RECORDER_VARIANT, entry, text ? text : "(null)", text2 ? text2 : "(null)", v3, v4,
                (unsigned long)(ULONG_PTR)inst, config ? config : "(null)", cwd);
  Log(line);

  // The number of earlier calls of this entry point, kept in the configuration itself.
  const std::string countKey = std::string("Count ") + entry;
  const int count = int(GetPrivateProfileIntA(kSection, countKey.c_str(), 0, config));
  WritePrivateProfileStringA(kSection, countKey.c_str(), std::to_string(count + 1).c_str(), config);

  const std::string confirmKey = std::string("Confirm ") + entry;
  if (GetPrivateProfileIntA(kSection, confirmKey.c_str(), 0, config)) {
    char shared[kFileNameRoom] = "";
    ReadProfileText(kKeySharedIniFileName, shared, config);
    WritePrivateProfileStringA(kKeyNewDllVerify.section, kKeyNewDllVerify.key, "0", shared);
  }
  const std::string messageKey = std::string("Message ") + entry;
  if (GetPrivateProfileIntA(kSection, messageKey.c_str(), 0, config)) SendMessageA(owner, WM_APP + 7, 0, 0);

  const std::string answersKey = std::string("Answers ") + entry;
  char answers[256] = "";
  GetPrivateProfileStringA(kSection, answersKey.c_str(), "1", answers, sizeof answers, config);
  int status = 1;
  const char* p = answers;
  for (int i = 0; *p; ++i) {
    status = std::atoi(p);
    if (i == count) break;
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return status;
}

}  // namespace

#define RECORDER_ENTRY(name)                                                                                 \
  extern "C" TWAPI int name(HWND owner, const char* text, const char* text2, int v3, int v4, HINSTANCE inst, \
                            const char* config) {                                                            \
    return Answer(#name, owner, text, text2, v3, v4, inst, config);                                          \
  }

RECORDER_ENTRY(PublishSite)
RECORDER_ENTRY(UpdateSite)
RECORDER_ENTRY(UpdateAccount)
RECORDER_ENTRY(CloseAccount)
RECORDER_ENTRY(TrialPublish)
RECORDER_ENTRY(TestSocket)
RECORDER_ENTRY(GetSiteEditorInfo)
