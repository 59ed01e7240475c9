// What the publishing launcher, its bridge and the publishing engine share: the names of the
// configuration files with their sections, keys, defaults and read rooms, the engine
// exports' signature, the request indexes, STATUS, WM_STUB_QUIT, the stub protocol's data
// kinds and the EntryRequest record.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Configuration files

// The launcher configuration, in the application folder.
inline constexpr char kLauncherConfigFile[] = "instharbz.cfg";
// The engine configuration the launcher configuration names by default (relative to the
// application folder).
inline constexpr char kDefaultEngineConfigFile[] = "ploverz.cfg";
// The shared INI file the engine configuration names by default: a bare name, so it lives
// in the Windows folder.
inline constexpr char kDefaultSharedIniFile[] = "harbor.ini";
// The folder of the application folder where the engine leaves new components.
inline constexpr char kNewComponentsFolder[] = "newdll";

// Rooms, including the terminating NUL, that values are read with; a longer value is cut.
inline constexpr DWORD kFileNameRoom = 259;  // file names and command lines: 258 characters
inline constexpr DWORD kAppNameRoom = 150;   // "App Name": 149 characters
inline constexpr DWORD kSiteDirRoom = 256;   // Dir%d: 255 characters

// A text key: read with GetPrivateProfileStringA(section, key, defaultValue, buffer, room).
struct ProfileTextKey {
  const char* section;
  const char* key;
  const char* defaultValue;
  DWORD room;
};

// An integer key: read with GetPrivateProfileIntA(section, key, defaultValue); an absent key
// or a value that is not a number reads as the default 0.
struct ProfileIntKey {
  const char* section;
  const char* key;
  int defaultValue;
};

// A family of keys made from a format ("File%d") and a number.
struct ProfileKeyFamily {
  const char* section;
  const char* format;
  const char* defaultValue;
  DWORD room;  // 0: written only, never read by the system
};

// Launcher configuration.
inline constexpr ProfileTextKey kKeyPloverConfig{"General", "Plover Config", kDefaultEngineConfigFile,
                                                 kFileNameRoom};

// Engine configuration.
inline constexpr ProfileTextKey kKeySharedIniFileName{"General", "Shared Ini File Name",
                                                      kDefaultSharedIniFile, kFileNameRoom};
inline constexpr ProfileTextKey kKeyAppName{"App Strings", "App Name", "Publish Wizard", kAppNameRoom};
inline constexpr ProfileIntKey kKeyNumberFiles{"Plover Files", "Number Files", 0};
inline constexpr ProfileKeyFamily kKeyFileN{"Plover Files", "File%d", "", kFileNameRoom};
inline constexpr ProfileTextKey kKeyBridgeModule{"Module Names", "ploverz", "PLOVERZ.DLL", kFileNameRoom};
inline constexpr ProfileTextKey kKeyStubCommandLine{"Module Names", "thplov", "THPLOV.EXE", kFileNameRoom};
// The longest the bridge waits for the stub's reply to one request, in seconds, also while
// the stub runs; absent, 0 or less: kDefaultReplyTimeLimitSeconds. Longer values are cut to
// kMaxReplyTimeLimitSeconds.
inline constexpr ProfileIntKey kKeyReplyTimeLimit{"General", "Reply Time Limit", 0};
inline constexpr int kDefaultReplyTimeLimitSeconds = 6 * 60 * 60;
inline constexpr int kMaxReplyTimeLimitSeconds = 7 * 24 * 60 * 60;

// Shared INI file.
inline constexpr char kSectionUpdateDll[] = "Update DLL";
inline constexpr ProfileIntKey kKeyUpdateNumber{kSectionUpdateDll, "Update Number", 0};
inline constexpr ProfileIntKey kKeyMoveFilesStatus{kSectionUpdateDll, "Move Files Status", 0};
inline constexpr ProfileIntKey kKeyNewDllVerify{kSectionUpdateDll, "New Dll Verify", 0};
inline constexpr char kSectionWebSiteDirectory[] = "Web Site Directory";
inline constexpr ProfileIntKey kKeySiteTotal{kSectionWebSiteDirectory, "Total", 0};
inline constexpr ProfileKeyFamily kKeyDirN{kSectionWebSiteDirectory, "Dir%d", "", kSiteDirRoom};
inline constexpr ProfileKeyFamily kKeyShortDirN{kSectionWebSiteDirectory, "Short Dir%d", "", 0};

// Reads a text key into `buffer`, which holds at least key.room characters.
inline DWORD ReadProfileText(const ProfileTextKey& key, char* buffer, const char* file) {
  return GetPrivateProfileStringA(key.section, key.key, key.defaultValue, buffer, key.room, file);
}

inline int ReadProfileInt(const ProfileIntKey& key, const char* file) {
  return static_cast<int>(GetPrivateProfileIntA(key.section, key.key, key.defaultValue, file));
}

// ---------------------------------------------------------------------------------------
// The engine exports of the bridge

// The one signature of the seven engine exports: (owner, text, text2, value3, value4,
// instance, engine configuration path). text2, value3 and value4 are not read.
typedef int (*PloverEntryPoint)(HWND owner, const char* text, const char* text2, int value3, int value4,
                                HINSTANCE instance, const char* configPath);

// The request indexes of an EntryRequest of kind 0.
enum RequestIndex : uint16_t {
  RequestHandshake = 0,
  RequestEnd = 1,
  RequestPublishSite = 2,
  RequestUpdateSite = 3,
  RequestUpdateAccount = 4,
  RequestCloseAccount = 5,
  RequestTrialPublish = 6,
  RequestTestSocket = 7,
};

// The exports, their ordinals in the bridge and the request each one sends (the editor
// information is a kind-8 request of its own, shown here with index 0). The one list of
// them: the launcher binds these names, and the bridge does not build when its export list
// (publishing/bridge/exports.txt) differs.
struct PloverExport {
  int ordinal;
  const char* name;
  uint16_t index;
};
inline constexpr PloverExport kPloverExports[] = {
    {2, "CloseAccount", RequestCloseAccount}, {3, "GetSiteEditorInfo", 0},
    {4, "PublishSite", RequestPublishSite},   {5, "TestSocket", RequestTestSocket},
    {6, "TrialPublish", RequestTrialPublish}, {7, "UpdateAccount", RequestUpdateAccount},
    {8, "UpdateSite", RequestUpdateSite},
};

// ---------------------------------------------------------------------------------------
// The stub protocol

// The 16-bit result of an engine request, zero-extended where it is returned as an int.
typedef uint16_t STATUS;
enum StatusValue : STATUS {
  StatusFailed = 0,            // the request failed, or the bridge failed on its own
  StatusOk = 1,                // success; the handshake must answer it
  StatusUpdateComponents = 6,  // new components wait in "newdll"
};

// Sent to the stub window (wParam 0, lParam 0) to make the stub program end.
#define WM_STUB_QUIT (WM_USER + 1)

// The data kinds (COPYDATASTRUCT::dwData) of the WM_COPYDATA messages between the bridge and
// the stub program. The file preparation's notices are kind KindPrepNotice (fileprep.h).
enum StubCopyDataKind : ULONG_PTR {
  KindEntryRequest = 0,  // bridge to the stub window: an EntryRequest (779 bytes)
  KindStatusReply = 1,   // stub to the reply window: the first 16-bit word is the status
  KindPrepRequest = 2,   // stub to the reply window: a FilePrepBlock of fileprep.h (669 bytes)
  KindEditorInfo = 8,    // bridge to the stub window: an EntryRequest in its editor-information form
};

// The stub program's top-level window and the bridge's hidden reply window.
inline constexpr char kStubWindowClass[] = "KSTUB_16_CLASS";
inline constexpr char kStubWindowTitle[] = "KSTUB_16_TARGET";
inline constexpr char kReplyWindowCaption[] = "FPLOV32_TARGET";

// The time the bridge gives the stub to end after WM_STUB_QUIT.
inline constexpr DWORD kStubQuitTimeoutMs = 30000;

// The request the bridge sends to the stub window: packed little-endian, 779 bytes, every
// byte not filled 0. It crosses the process boundary, so its layout is fixed.
inline constexpr size_t kEntryTextField = 255;  // at most 254 characters and the NUL
#pragma pack(push, 1)
struct EntryRequest {
  uint16_t index;                    // the RequestIndex; 0 in the editor-information form
  uint16_t hostWindow;               // low 16 bits of the host window
  uint16_t hostInstance;             // low 16 bits of the instance handle; 0 in the editor-information form
  uint16_t reserved;                 // 1; 0 in the editor-information form
  uint16_t platformId;               // low 16 bits of GetVersionExA's dwPlatformId; 0 in the other form
  uint32_t extra;                    // 0; the instance handle in the editor-information form
  char shortText[kEntryTextField];   // the short form of the text (the text itself for kind 8)
  char text[kEntryTextField];        // the text
  char configPath[kEntryTextField];  // the engine configuration path
};
#pragma pack(pop)

static_assert(sizeof(EntryRequest) == 779);
static_assert(offsetof(EntryRequest, index) == 0);
static_assert(offsetof(EntryRequest, hostWindow) == 2);
static_assert(offsetof(EntryRequest, hostInstance) == 4);
static_assert(offsetof(EntryRequest, reserved) == 6);
static_assert(offsetof(EntryRequest, platformId) == 8);
static_assert(offsetof(EntryRequest, extra) == 10);
static_assert(offsetof(EntryRequest, shortText) == 14);
static_assert(offsetof(EntryRequest, text) == 269);
static_assert(offsetof(EntryRequest, configPath) == 524);
