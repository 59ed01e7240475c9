// CallEntryPointByIndex and the seven engine exports.
#include "EntryPoints.h"

#include <cstdio>
#include <cstring>

#include "BridgeLimits.h"
#include "CBridgeApp.h"
#include "Engine.h"
#include "fileprep.h"
#include "ploverz.h"

namespace {

// Writes the short forms of the site folders as "Short Dir%d" and returns the short form
// of the text (empty when it has none) in shortText.
void ShortPathPass(const char* text, const char* configPath, char (&shortText)[kEntryTextField]) {
  ReadProfileText(kKeySharedIniFileName, g_szSharedIniFile, configPath);
  int total = ReadProfileInt(kKeySiteTotal, g_szSharedIniFile);
  if (total > kMaxSiteFolders) total = kMaxSiteFolders;

  FilePrepBlock block;
  memset(&block, 0, sizeof block);
  block.blockSize = sizeof block;
  block.reserved1 = 1;
  block.mode = ModeShortPath;

  char key[32];
  for (int i = 0; i < total; ++i) {
    snprintf(key, sizeof key, kKeyDirN.format, i);
    GetPrivateProfileStringA(kKeyDirN.section, key, kKeyDirN.defaultValue, block.folder, kKeyDirN.room,
                             g_szSharedIniFile);
    FilePrep(&block);  // the folder stays as read when it has no short form
    snprintf(key, sizeof key, kKeyShortDirN.format, i);
    WritePrivateProfileStringA(kKeyShortDirN.section, key, block.folder, g_szSharedIniFile);
  }

  CopyField(block.folder, sizeof block.folder, text);
  if (FilePrep(&block) == PrepOk && block.folder[0]) CopyField(shortText, sizeof shortText, block.folder);
}

int RunOperation(uint16_t index, HWND owner, const char* text, HINSTANCE instance, const char* configPath) {
  ExportGuard guard;
  if (!guard.entered()) return StatusFailed;
  if (!StartEngine(owner, instance, configPath)) {
    StopEngine();
    return StatusFailed;
  }
  STATUS status = SendEntryRequest(index, owner, text, instance, configPath);
  SendEntryRequest(RequestEnd, owner, nullptr, instance, configPath);
  StopEngine();
  return status;
}

}  // namespace

void CopyField(char* field, size_t size, const char* text) {
  memset(field, 0, size);
  if (text) memcpy(field, text, strnlen(text, size - 1));
}

STATUS SendEntryRequest(unsigned short index, HWND window, const char* text, HINSTANCE instance,
                        const char* configPath) {
  CBridgeApp& app = theBridgeApp;
  app.m_bReplyArrived = FALSE;

  EntryRequest request;
  memset(&request, 0, sizeof request);
  request.index = index;
  request.hostWindow = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(window));
  CopyField(request.text, sizeof request.text, text);
  CopyField(request.configPath, sizeof request.configPath, configPath);

  if (index != RequestHandshake && index != RequestEnd) ShortPathPass(text, configPath, request.shortText);

  request.hostInstance = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(instance));
  request.reserved = 1;
  request.extra = 0;

  OSVERSIONINFOA version;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return StatusFailed;
  request.platformId = static_cast<uint16_t>(version.dwPlatformId);

  SendToStub(KindEntryRequest, request);
  return WaitForReply();
}

STATUS CallEntryPointByIndex(unsigned short index, HWND window, const char* text, HINSTANCE instance,
                             const char* configPath) {
  // Called by the host, it needs a started engine and no other call of ours running.
  ExportGuard guard;
  if (!guard.entered() || !g_bEngineStarted) return StatusFailed;
  return SendEntryRequest(index, window, text, instance, configPath);
}

extern "C" {

int PublishSite(HWND owner, const char* text, const char*, int, int, HINSTANCE instance,
                const char* configPath) {
  return RunOperation(RequestPublishSite, owner, text, instance, configPath);
}

int UpdateSite(HWND owner, const char* text, const char*, int, int, HINSTANCE instance,
               const char* configPath) {
  return RunOperation(RequestUpdateSite, owner, text, instance, configPath);
}

int UpdateAccount(HWND owner, const char* text, const char*, int, int, HINSTANCE instance,
                  const char* configPath) {
  return RunOperation(RequestUpdateAccount, owner, text, instance, configPath);
}

int CloseAccount(HWND owner, const char* text, const char*, int, int, HINSTANCE instance,
                 const char* configPath) {
  return RunOperation(RequestCloseAccount, owner, text, instance, configPath);
}

int TrialPublish(HWND owner, const char* text, const char*, int, int, HINSTANCE instance,
                 const char* configPath) {
  return RunOperation(RequestTrialPublish, owner, text, instance, configPath);
}

int TestSocket(HWND owner, const char* text, const char*, int, int, HINSTANCE instance,
               const char* configPath) {
  return RunOperation(RequestTestSocket, owner, text, instance, configPath);
}

int GetSiteEditorInfo(HWND owner, const char* text, const char*, int, int, HINSTANCE instance,
                      const char* configPath) {
  ExportGuard guard;
  if (!guard.entered()) return StatusFailed;
  // The engine starts with instance 0; the request carries the real one.
  if (!StartEngine(owner, nullptr, configPath)) {
    StopEngine();
    return StatusFailed;
  }
  EntryRequest request;
  memset(&request, 0, sizeof request);
  request.hostWindow = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(owner));
  request.extra = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(instance));
  CopyField(request.shortText, sizeof request.shortText, text);
  SendToStub(KindEditorInfo, request);
  // Only a reply given while the stub handled the request counts.
  int status = theBridgeApp.m_nStatus;
  StopEngine();
  return status;
}

}  // extern "C"
